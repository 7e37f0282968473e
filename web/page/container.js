// The cartridge in the page. Owns: the container opened (a ROM, a disk
// image, any file with the set's three parts in it), its streams as
// kolbrix-rnc list shows them (the table "streams"), which part is which
// (the selects container-idx, container-raw, container-pal: a stream's
// offset, or plain bytes at container-*-at), and saving the container with
// the edits written back as kolbrix-rnc replace writes them.
const containerRoles = ["idx", "raw", "pal"];
const plainLengths = { idx: 4096, pal: 48 };
let containerName = null;   // the container open, if any
let containerSet = null;    // the parts of the set open from it: [{ kind, at, length }] index, RAW, PAL
let openingFromContainer = false;

function hex8(n) { return "0x" + n.toString(16).padStart(8, "0"); }

// A place typed in a field: 0x hex or decimal; null when it is neither.
function placeOf(text) {
    const t = text.trim();
    if (/^0[xX][0-9a-fA-F]{1,8}$/.test(t)) return parseInt(t.slice(2), 16);
    if (/^[0-9]{1,10}$/.test(t)) return parseInt(t, 10);
    return null;
}

async function openContainer(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    await module();
    const started = performance.now();
    const count = guarded("opening the container " + file.name, () =>
        withString(file.name, (n) => withBytes([bytes], ([p]) => mod._kb_container_open(n, p, bytes.length), [file.name])));
    if (count === null) return;
    if (count < 0) { setStatus(status()); return; }
    containerName = file.name;
    containerBytes = bytes;  // kept with the tab's record (storage.js)
    const words = ["ok", "bad unpacked crc", "not decoded", "bad data"];
    const body = $("streams").tBodies[0];
    body.textContent = "";
    const options = [];
    for (let i = 0; i < count; ++i) {
        const p = mod._kb_container_stream(i);
        const [offset, method, unpacked, packed, leeway, verdict] = mod.HEAP32.subarray(p >> 2, (p >> 2) + 6);
        const row = body.insertRow();
        for (const text of [hex8(offset), String(method), String(unpacked), String(packed), String(leeway), words[verdict]])
            row.insertCell().textContent = text;
        options.push({ value: hex8(offset), text: hex8(offset) + " (method " + method + ", " + unpacked + " bytes" +
                       (verdict ? ", " + words[verdict] : "") + ")" });
    }
    const proposal = mod.HEAP32.subarray(mod._kb_container_proposal() >> 2, (mod._kb_container_proposal() >> 2) + 3);
    containerRoles.forEach((role, r) => {
        const select = $("container-" + role);
        select.textContent = "";
        for (const o of options) select.add(new Option(o.text, o.value));
        select.add(new Option("plain (stored unpacked)", "plain"));
        select.value = proposal[r] >= 0 ? options[proposal[r]].value : "plain";
    });
    window.kolbrixTimings.container.push(performance.now() - started);
    setStatus(count + " stream" + (count === 1 ? "" : "s") + " found in " + file.name + "." +
              (proposal.every((k) => k >= 0) ? " The set's parts are proposed; Open the set takes them." : ""));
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

function partName(role, part) {
    return containerName + (part.kind ? " stream " : " plain ") + hex8(part.at) + "." + role;
}

async function openFromContainer() {
    if (!containerName) { setStatus("Error: open a container first."); return; }
    const parts = chosenParts();
    if (!parts) return;
    const names = containerRoles.map((role, i) => partName(role, parts[i]));
    if (opened && dirty && !(await askReplace(names))) {
        setStatus("Kept " + opened.names.join(", ") + ", with its unsaved edits.");
        return;
    }
    const started = performance.now();
    const set = [];
    for (let i = 0; i < 3; ++i) {
        const bytes = guarded("reading the container", () => output(mod._kb_container_part(parts[i].kind, parts[i].at, parts[i].length)));
        if (bytes === null) { setStatus(status().replace(/\n$/, "") + keptNote()); return; }
        set.push({ name: names[i], bytes });
    }
    openingFromContainer = true;
    const ok = openSet(set);
    openingFromContainer = false;
    if (ok !== true) return;
    containerSet = parts;
    showSetName();
    window.kolbrixTimings.containerSet.push(performance.now() - started);
}

onSetChange((why) => {
    if ((why === "open" && !openingFromContainer) || why === "close") containerSet = null;
});

function saveContainer() {
    if (!opened || !containerSet) { setStatus("Error: open a set from a container first."); return; }
    guarded("saving the container", () => {
        const started = performance.now();
        if (!mod._kb_save()) { setStatus(status()); return; }
        const [a, b, c] = containerSet;
        const bytes = output(mod._kb_container_save(a.kind, a.at, b.kind, b.at, c.kind, c.at));
        window.kolbrixTimings.containerSave.push(performance.now() - started);
        if (!bytes) { setStatus(status()); return; }
        download(containerName, bytes, "application/octet-stream");
        setStatus(status());
        markSaved();
    });
}

// What the header says of a set from a container: the container and where
// each part lies.
function containerSetName() {
    if (!containerSet) return null;
    return containerName + ": " + containerRoles.map((role, i) =>
        role + (containerSet[i].kind ? " stream at " : " plain at ") + hex8(containerSet[i].at)).join(", ");
}

$("open-container").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (file) openContainer(file);
});
$("container-open").addEventListener("click", openFromContainer);
$("save-container").addEventListener("click", saveContainer);

// --- Kept in the tab's record (storage.js): the container's bytes, its
// name and the parts of the set, so that a reload opens the set from the
// container again and saving the container works as before the reload.
let containerBytes = null;

function containerKept() {
    return containerSet ? { name: containerName, bytes: containerBytes, parts: containerSet } : null;
}

// The container of kept opened again, and the set's files (as they were
// read from it) with their history: true when the set is open.
async function containerReopen(kept, set, history) {
    await openContainer(new File([kept.bytes], kept.name));
    if (containerName !== kept.name) return false;
    containerRoles.forEach((role, i) => {
        const part = kept.parts[i];
        $("container-" + role).value = part.kind ? hex8(part.at) : "plain";
        if (!part.kind) $("container-" + role + "-at").value = hex8(part.at);
        if (!part.kind && role === "raw") $("container-raw-length").value = String(part.length);
    });
    openingFromContainer = true;
    const ok = openSet(set, history);
    openingFromContainer = false;
    if (ok !== true) return false;
    containerSet = kept.parts;
    showSetName();
    return true;
}
