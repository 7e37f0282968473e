// The cartridge in the page. Owns: the container listed (a ROM, a disk
// image, any file with the set's three parts in it), its streams as
// kolbrix-rnc list shows them (the table "streams"), which part is which
// (the selects container-idx, container-raw, container-pal: a stream's
// offset, or plain bytes at container-*-at), the key of its keyed streams
// (container-key, handed to the module before the container listed is
// read), the container the open set came from (with the key its parts
// were read with), and saving that container with the edits written back
// as kolbrix-rnc replace writes them (with container-use-free and
// container-allow-leeway as its --use-free-space and --allow-leeway, and
// container-method as its --method).
//
// The container listed and the set's own are apart: listing another one
// leaves the open set, and the container it saves into, as they were.
const containerRoles = ["idx", "raw", "pal"];
const plainLengths = { idx: 4096, pal: 48 };
let listedName = null;      // the container listed, if any
// The container the open set came from: { name, bytes (a Uint8Array, the
// container as it was when the set was opened from it), parts: [{ kind,
// at, length }] for the index, RAW and PAL files (kind 1 a stream at
// offset at, kind 0 length plain bytes there), key (of its keyed streams,
// -1 for none) }; null for a set opened from files. What containerState() gives and restoreContainer() takes.
let setContainer = null;
let listedBytes = null;     // the bytes of the container listed, for setContainer
let openingParts = null;    // while a set opens from the container listed: its parts

function hex8(n) { return "0x" + n.toString(16).padStart(8, "0"); }

// A place typed in a field: 0x hex or decimal; null when it is neither.
function placeOf(text) {
    const t = text.trim();
    if (/^0[xX][0-9a-fA-F]{1,8}$/.test(t)) return parseInt(t.slice(2), 16);
    if (/^[0-9]{1,10}$/.test(t)) return parseInt(t, 10);
    return null;
}

// The key typed in container-key for the container's keyed streams, handed
// to the module: the key (-1 when the field is empty: no key), or null when
// it is not a number from 0 to 0xFFFF (the status says so).
function takeContainerKey() {
    const text = $("container-key").value.trim();
    const key = text === "" ? -1 : placeOf(text);
    if (key === null || key > 0xFFFF) {
        setStatus("Error: the key of keyed streams is a number from 0 to 65535 (0x… or decimal).");
        return null;
    }
    mod._kb_container_key(key);
    return key;
}

// The sentence after a container that could not be listed: what stays.
function containerKeptNote() {
    return (listedName ? "\nThe container listed stays: " + listedName + "." : "") + keptNote();
}

function noMemoryFor(name) { return "Error: Not enough memory for " + name + "." + containerKeptNote(); }

async function openContainer(file) {
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
        // The browser could not hold the file (a RangeError), or could not
        // read it at all.
        setStatus(e instanceof RangeError || (e && e.name === "NotReadableError" && file.size > 2 ** 30)
            ? noMemoryFor(file.name)
            : "Error: Can't read " + file.name + ": " + (e && e.message ? e.message : e) + containerKeptNote());
        return;
    }
    await module();
    if (takeContainerKey() === null) return;
    const started = performance.now();
    const count = guarded("opening the container " + file.name, () => {
        try {
            return withString(file.name, (n) => withBytes([bytes], ([p]) => mod._kb_container_open(n, p, bytes.length),
                                                          [file.name]));
        } catch (e) {
            if (e instanceof OutOfMemory) return -2;
            throw e;
        }
    });
    if (count === null) return;
    if (count === -2) { setStatus(noMemoryFor(file.name)); return; }
    if (count < 0) { setStatus(status().replace(/\n$/, "") + containerKeptNote()); return; }
    listedName = file.name;
    listedBytes = bytes;
    const words = ["ok", "bad unpacked crc", "not decoded", "bad data", "keyed"];
    const body = $("streams").tBodies[0];
    body.textContent = "";
    const options = [];
    for (let i = 0; i < count; ++i) {
        const p = mod._kb_container_stream(i);
        const [offset, method, unpacked, packed, leeway, verdict] = mod.HEAP32.subarray(p >> 2, (p >> 2) + 6);
        const row = body.insertRow();
        const methodName = method === 0 ? "old 1" : String(method);
        for (const text of [hex8(offset), methodName, String(unpacked), String(packed), method === 0 ? "none" : String(leeway),
                            words[verdict]])
            row.insertCell().textContent = text;
        options.push({ value: hex8(offset), text: hex8(offset) + " (method " + methodName + ", " + unpacked + " bytes" +
                       (verdict ? ", " + words[verdict] : "") + ")" });
    }
    const at = mod._kb_container_proposal() >> 2;
    const proposal = Array.from(mod.HEAP32.subarray(at, at + 3));
    containerRoles.forEach((role, r) => {
        const select = $("container-" + role);
        select.textContent = "";
        for (const o of options) select.add(new Option(o.text, o.value));
        select.add(new Option("plain (stored unpacked)", "plain"));
        select.value = proposal[r] >= 0 && proposal[r] < options.length ? options[proposal[r]].value : "plain";
    });
    window.kolbrixTimings.container.push(performance.now() - started);
    setStatus(count + " stream" + (count === 1 ? "" : "s") + " found in " + file.name + "." +
              (proposal.every((k) => k >= 0) ? " The set's parts are proposed; Open the set takes them." : "") +
              (opened && setContainer && setContainer.name !== file.name
                  ? "\nThe set that is open stays from " + setContainer.name + ", and Save container saves into that."
                  : ""));
}

// The parts chosen, or null (the status says what is wrong).
function chosenParts() {
    const parts = [];
    for (const role of containerRoles) {
        const value = $("container-" + role).value;
        if (value !== "plain") { parts.push({ kind: 1, at: parseInt(value.slice(2), 16), length: 0 }); continue; }
        const at = placeOf($("container-" + role + "-at").value);
        const length = role === "raw" ? placeOf($("container-raw-length").value) : plainLengths[role];
        if (at === null || length === null || (role === "raw" && length < 118)) {
            setStatus("Error: give where the plain " + role.toUpperCase() + " part lies (0x… or decimal)" +
                      (role === "raw" ? " and its length (118 bytes or more)" : "") + ".");
            return null;
        }
        parts.push({ kind: 0, at, length });
    }
    return parts;
}

function partName(container, role, part) {
    return container + (part.kind ? " stream " : " plain ") + hex8(part.at) + "." + role;
}

function partArguments(parts) { return parts.flatMap((p) => [p.kind, p.at, p.length]); }

async function openFromContainer() {
    if (!listedName) { setStatus("Error: open a container first."); return; }
    const key = takeContainerKey();
    if (key === null) return;
    const parts = chosenParts();
    if (!parts) return;
    const name = listedName, bytes = listedBytes;
    const names = containerRoles.map((role, i) => partName(name, role, parts[i]));
    if (opened && dirty && !(await askReplace(names))) {
        setStatus("Kept " + opened.names.join(", ") + ", with its unsaved edits.");
        return;
    }
    const started = performance.now();
    const set = [];
    for (let i = 0; i < 3; ++i) {
        const part = guarded("reading the container", () => output(mod._kb_container_part(parts[i].kind, parts[i].at, parts[i].length)));
        if (part === null) { if (mod && !broken) setStatus(status().replace(/\n$/, "") + keptNote()); return; }
        set.push({ name: names[i], bytes: part });
    }
    openingParts = { name, bytes, parts, key };
    let ok;
    try {
        ok = openSet(set);
    } finally {
        openingParts = null;
    }
    if (ok !== true || !setContainer) return;
    window.kolbrixTimings.containerSet.push(performance.now() - started);
}

// A set that opens takes its container (the one being opened from, if
// any) before anyone else hears of it, so that the set's name and what is
// kept with the work say where it came from.
onSetChange((why) => {
    if (why === "close") setContainer = null;
    if (why !== "open") return;
    setContainer = null;
    if (!openingParts) return;
    const bound = guarded("tying the set to " + openingParts.name,
                          () => mod._kb_container_bind(...partArguments(openingParts.parts)));
    if (bound === 1) setContainer = { name: openingParts.name, bytes: openingParts.bytes,
                                      parts: openingParts.parts.map((p) => ({ ...p })), key: openingParts.key };
    else if (bound === 0) $("status").textContent += "\n" + status().replace(/\n$/, "") + " The set saves as three files only.";
    showSetName();
});

// The container of the set that is open, to keep with the work: { name,
// bytes, parts, key } as setContainer holds it (a copy of the parts), or
// null.
function containerState() {
    if (!opened || !setContainer) return null;
    return { name: setContainer.name, bytes: setContainer.bytes, parts: setContainer.parts.map((p) => ({ ...p })),
             key: setContainer.key };
}

// Ties the set that is open (just opened from the files that state's parts
// held, say after a reload) to state's container again, as containerState
// gave it. true when done; false, with the status saying why, when the
// parts are not the open set's files or do not lie inside the container
// (then the set stays open, without a container).
function restoreContainer(state) {
    if (!opened || !state || !state.bytes || !state.parts || state.parts.length !== 3) return false;
    const bytes = state.bytes instanceof Uint8Array ? state.bytes : new Uint8Array(state.bytes);
    // A state without a key (or a bad one) has no key.
    const key = Number.isInteger(state.key) && state.key >= 0 && state.key <= 0xFFFF ? state.key : -1;
    const bound = guarded("restoring the container " + state.name, () => {
        try {
            return withString(state.name, (n) => withBytes([bytes], ([p]) =>
                mod._kb_container_restore(n, p, bytes.length, ...partArguments(state.parts), key), [state.name]));
        } catch (e) {
            if (e instanceof OutOfMemory) { setStatus("Error: Not enough memory for " + state.name + "."); return null; }
            throw e;
        }
    });
    if (bound !== 1) {
        if (bound === 0) setStatus(status().replace(/\n$/, ""));
        setContainer = null;
        showSetName();
        return false;
    }
    setContainer = { name: state.name, bytes, parts: state.parts.map((p) => ({ kind: p.kind, at: p.at, length: p.length })),
                     key };
    showSetName();
    return true;
}

function saveContainer() {
    if (!opened || !setContainer) { setStatus("Error: open a set from a container first."); return; }
    guarded("saving the container", () => {
        const started = performance.now();
        if (!mod._kb_save()) { setStatus(status()); return; }
        const bytes = output(mod._kb_container_save($("container-allow-leeway").checked ? 1 : 0,
                                                    $("container-use-free").checked ? 1 : 0,
                                                    Number($("container-method").value)));
        window.kolbrixTimings.containerSave.push(performance.now() - started);
        if (!bytes) { setStatus(status()); return; }
        download(setContainer.name, bytes, "application/octet-stream");
        setStatus(status());
        markSaved();
    });
}

// What the header says of a set from a container: the container and where
// each part lies.
function containerSetName() {
    if (!opened || !setContainer) return null;
    return setContainer.name + ": " + containerRoles.map((role, i) =>
        role + (setContainer.parts[i].kind ? " stream at " : " plain at ") + hex8(setContainer.parts[i].at)).join(", ");
}

$("open-container").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (file) openContainer(file);
});
$("container-open").addEventListener("click", openFromContainer);
$("save-container").addEventListener("click", saveContainer);

// --- Kept in the tab's record (storage.js): the container of the set, as
// containerState gives it, so that a reload opens the set from the
// container again and saving the container works as before the reload.
function containerKept() { return containerState(); }

// The set's files (as they were read from the container) opened again with
// their history, and tied to the kept container: true when the set is
// open. A container that cannot be tied again leaves the set open as three
// files, the status saying why: the edits are never dropped for it.
async function containerReopen(kept, set, history) {
    await module();
    if (openSet(set, history) !== true) return false;
    restoreContainer(kept);
    return true;
}
