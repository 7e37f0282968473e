// Files in and out. Owns: opening a set (the three files told by their
// extension, else by their content, else by asking; the question before
// unsaved edits are replaced), saving it, exporting the sheet, importing
// a picture, and what is dropped on the page.

const roles = ["idx", "raw", "pal"];

// What a file without a known extension can be, by its content: a PAL is
// small (its 48 bytes, at most a 256-colour palette's 768) and, from a
// tool of this family, of components 0 to 63; a sprite index is 4096
// bytes; a RAW file holds its 118-byte header and more.
function byContent(bytes) {
    const kinds = [];
    const pal = bytes.length >= 48 && bytes.length <= 768;
    if (pal && bytes.slice(0, 48).every((b) => b <= 63)) kinds.push("pal");
    if (bytes.length === 4096) kinds.push("idx");
    if (bytes.length > 118 && bytes.length !== 4096 && !kinds.includes("pal")) kinds.push("raw");
    if (kinds.length === 0 && pal) kinds.push("pal");
    return kinds;
}

// Asks, in the page, which file is which: a choice for each file not told.
function ask(unknown, left) {
    return new Promise((resolve) => {
        const box = document.createElement("div");
        box.id = "ask";
        box.textContent = "Which file of the set is each one?";
        // Each starts at the role its content and size suggest best (a PAL
        // of exactly 48 bytes before a longer one, an index of 4096 bytes,
        // the largest file the RAW one), one role a file.
        const fit = (f, r) => {
            const n = f.bytes.length, maybe = byContent(f.bytes).includes(r) ? 4 : 0;
            if (r === "pal") return maybe + (n === 48 ? 3 : n <= 768 ? 1 : 0);
            if (r === "idx") return maybe + (n === 4096 ? 3 : n < 4096 ? 1 : 0);
            return maybe + (n > 118 ? 1 : 0) + n / 1e12;  // raw: larger is likelier
        };
        const guesses = new Map();
        const pairs = [];
        for (const f of unknown) for (const r of left) pairs.push([fit(f, r), f, r]);
        pairs.sort((a, b) => b[0] - a[0]);
        const used = new Set();
        for (const [, f, r] of pairs)
            if (!guesses.has(f) && !used.has(r)) { guesses.set(f, r); used.add(r); }
        const guess = (f) => guesses.get(f) || left[0];
        const selects = unknown.map((f) => {
            const line = document.createElement("div");
            const label = document.createElement("label");
            label.textContent = f.name + " (" + f.bytes.length + " bytes): ";
            const select = document.createElement("select");
            for (const r of left) select.add(new Option(r, r));
            select.value = guess(f);
            label.appendChild(select);
            line.appendChild(label);
            box.appendChild(line);
            return select;
        });
        const button = document.createElement("button");
        button.id = "ask-open";
        button.textContent = "Open";
        button.addEventListener("click", () => {
            const answer = selects.map((sel) => sel.value);
            box.remove();
            resolve(new Set(answer).size === answer.length ? answer : null);
        });
        box.appendChild(button);
        $("status").textContent = "";
        $("status").appendChild(box);
    });
}

// Asks, in the page, whether to open another set over unsaved edits.
function askReplace(names) {
    return new Promise((resolve) => {
        if ($("replace")) $("replace").remove();
        const box = document.createElement("form");
        box.id = "replace";
        box.addEventListener("submit", (e) => e.preventDefault());
        box.textContent = opened.names.join(", ") + " has unsaved edits. Open " + names.join(", ") +
                          " in its place and lose them? ";
        for (const [id, label, answer] of [["replace-yes", "Open the new set", true],
                                           ["replace-no", "Keep the set that is open", false]]) {
            const button = document.createElement("button");
            button.type = "button";
            button.id = id;
            button.textContent = label;
            button.addEventListener("click", () => { box.remove(); resolve(answer); });
            box.appendChild(button);
        }
        // A form of its own at the top of the tools, where nothing above it
        // changes its place (the pointer's lines do, as it leaves the sheet).
        $("tools").prepend(box);
        box.querySelector("button").focus();
    });
}

async function openFiles(fileList) {
    const files = await Promise.all(Array.from(fileList).map(async (f) => ({
        name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    if (opened && dirty && !(await askReplace(files.map((f) => f.name)))) {
        setStatus("Kept " + opened.names.join(", ") + ", with its unsaved edits.");
        return;
    }
    if (files.length !== 3) {
        setStatus("Error: open the three files of a set at once (.idx, .raw, .pal), not " + files.length + ".");
        return;
    }
    const chosen = {};
    let unknown = [];
    for (const f of files) {
        const ext = (f.name.match(/\.([^.]*)$/) || ["", ""])[1].toLowerCase();
        if (roles.includes(ext) && !chosen[ext]) chosen[ext] = f; else unknown.push(f);
    }
    // Told by content where only one file can be a role, and one role left
    // takes the one file left.
    for (let changed = true; changed && unknown.length;) {
        changed = false;
        const left = roles.filter((r) => !chosen[r]);
        if (left.length === 1 && unknown.length === 1) {
            chosen[left[0]] = unknown.pop();
            break;
        }
        for (const r of left) {
            const could = unknown.filter((f) => byContent(f.bytes).includes(r));
            if (could.length === 1) {
                chosen[r] = could[0];
                unknown = unknown.filter((f) => f !== could[0]);
                changed = true;
                break;
            }
        }
    }
    if (unknown.length) {
        const left = roles.filter((r) => !chosen[r]);
        const answer = await ask(unknown, left);
        if (!answer) { setStatus("Nothing opened: each file must be a different one of " + left.join(", ") + "."); return; }
        unknown.forEach((f, i) => { chosen[answer[i]] = f; });
    }
    const started = performance.now();
    await module();
    const set = [chosen.idx, chosen.raw, chosen.pal];
    if (openSet(set) === true) window.kolbrixTimings.open.push(performance.now() - started);
}

// Opens the set of three files ({ name, bytes } each, in the order index,
// RAW, PAL) in the module: true when it is open, with the status shown. A
// failed open leaves the module's set as it was: the one open stays open,
// editable, with its undo history. history, when given, is the undo
// history to take up (from storage).
function openSet(set, history) {
    const names = set.map((f) => f.name);
    const ok = guarded("opening " + names.join(", "), () => withString(names[0], (n0) => withString(names[1],
        (n1) => withString(names[2], (n2) => withBytes(set.map((f) => f.bytes),
        ([p0, p1, p2]) => mod._kb_open(n0, p0, set[0].bytes.length, n1, p1, set[1].bytes.length, n2, p2,
                                       set[2].bytes.length), names)))));
    if (ok === null) return null;
    if (!ok) {
        const said = status();
        setStatus((said === "Error: Not enough memory.\n"
                   ? "Error: Not enough memory to open " + names.join(", ") + "." : said.replace(/\n$/, "")) +
                  keptNote());
        return false;
    }
    setStatus(openedSummary(names, status()));
    openedFiles = set;
    marks.selection = null;
    if (history && guarded("restoring the edits", () => { for (const change of history.undo) replay(change, true); return true; }) === null)
        return null;
    setOpened(names, history);
    drawAll();
    updatePalette();
    return true;
}

// The status of an open: one plain line first, then kolbrix's own words,
// with the overlap that reads like an error to a newcomer explained.
function openedSummary(names, said) {
    let text = names.join(", ") + ": 256 blocks, 1799 sub-tiles, 16 colours\n" + said.replace(/\n$/, "");
    if (/Bytes overlapping: \d+/.test(said))
        text += "\n(Bytes overlapping: the blocks share sub-tiles, and each use counts; more bytes used than the" +
                " RAW file holds is how such sets save room, not an error.)";
    return text;
}

// The files of the set as they were opened, kept for storage.
let openedFiles = null;

function download(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function saveSet() {
    if (!opened) { setStatus("Error: open a set first."); return; }
    guarded("saving", () => {
        const started = performance.now();
        if (!mod._kb_save()) { setStatus(status()); return; }
        const files = [0, 1, 2].map((i) => output(mod._kb_saved(i)));
        window.kolbrixTimings.save.push(performance.now() - started);
        files.forEach((bytes, i) => download(opened.names[i], bytes, "application/octet-stream"));
        setStatus(status() + "Saved " + opened.names.join(", ") + ".");
        markSaved();
    });
}

function exportSheet() {
    if (!opened) { setStatus("Error: open a set first."); return; }
    guarded("exporting the sheet", () => {
        const png = output(mod._kb_export_png());
        if (png) download("sheet.png", png, "image/png"); else setStatus(status());
    });
}

// A picture onto the set as kolbrix-pack reads it: picNNNN.bmp or .png (any
// case) onto block NNNN, anything else as a sheet. One undo step.
async function importPicture(file) {
    if (!opened) { setStatus("Error: open a set first."); return; }
    const bytes = new Uint8Array(await file.arrayBuffer());
    guarded("importing a picture", () => {
        const before = state();
        const ok = withString(file.name, (n) => withBytes([bytes], ([p]) => mod._kb_import(n, p, bytes.length), [file.name]));
        setStatus(status());
        if (!ok) return;
        record({ kind: "state", before, after: state() });
        drawAll();
        updatePalette();
    });
}

// A picture: a BMP or PNG by its first bytes.
function isPicture(bytes) {
    return (bytes[0] === 0x42 && bytes[1] === 0x4D) ||
           (bytes[0] === 0x89 && bytes[1] === 0x50 && bytes[2] === 0x4E && bytes[3] === 0x47);
}

// Dropped on the page: one picture onto the open set, else a set to open.
const dropBox = $("canvas-box").parentElement;
document.addEventListener("dragover", (e) => { e.preventDefault(); dropBox.classList.add("drop"); });
document.addEventListener("dragleave", () => dropBox.classList.remove("drop"));
document.addEventListener("drop", async (e) => {
    e.preventDefault();
    dropBox.classList.remove("drop");
    const files = e.dataTransfer ? Array.from(e.dataTransfer.files) : [];  // gone after the event
    if (!files.length) return;
    if (files.length === 1 && opened && isPicture(new Uint8Array(await files[0].slice(0, 4).arrayBuffer()))) {
        importPicture(files[0]);
        return;
    }
    openFiles(files);
});
