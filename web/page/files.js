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

// A question in the page, over the tools: resolves with the answer of the
// button clicked ([id, label, answer] each).
function question(id, text, buttons) {
    return new Promise((resolve) => {
        if ($(id)) $(id).remove();
        const box = document.createElement("form");
        box.id = id;
        box.addEventListener("submit", (e) => e.preventDefault());
        box.textContent = text;
        for (const [buttonId, label, answer] of buttons) {
            const button = document.createElement("button");
            button.type = "button";
            button.id = buttonId;
            button.textContent = label;
            button.addEventListener("click", () => { box.remove(); resolve(answer); });
            box.appendChild(button);
        }
        $("tools").prepend(box);
        box.querySelector("button").focus();
    });
}

// Asks, in the page, whether to open another set over unsaved edits. The
// question stands at the top of the tools, where nothing above it changes
// its place (the pointer's lines do, as it leaves the sheet).
function askReplace(names) {
    return question("replace", opened.names.join(", ") + " has unsaved edits. Open " + names.join(", ") +
                    " in its place and lose them? ",
                    [["replace-yes", "Open the new set", true], ["replace-no", "Keep the set that is open", false]]);
}

// handles, when the files came through the browser's picker: each file's
// handle, by the file, kept with the set to save it in place.
async function openFiles(fileList, handles) {
    const files = await Promise.all(Array.from(fileList).map(async (f) => {
        const file = { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) };
        if (handles && handles.get(f)) { file.handle = handles.get(f); file.stamp = fileStamp(f); }
        return file;
    }));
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

// The three files of the set as saved now, with the packer's words and the
// undo stack's depth they belong to; null when they could not be made (the
// status says why).
function savedFiles() {
    if (!opened) { setStatus("Error: open a set first."); return null; }
    return guarded("saving", () => {
        const started = performance.now();
        if (!mod._kb_save()) { setStatus(status()); return null; }
        const files = [0, 1, 2].map((i) => output(mod._kb_saved(i)));
        window.kolbrixTimings.save.push(performance.now() - started);
        return { files, said: status(), depth: undoStack.length, set: opened };
    });
}

let writing = false;  // a save in place under way: a second click waits for it

// A set opened in place is written back through its files' handles; any
// other is handed to the browser's downloads, which the page cannot see
// land: the status says what was handed over.
function saveSet() {
    if (writing) return;
    const saved = savedFiles();
    if (!saved) return;
    if (openedFiles.every((f) => f.handle)) { saveInPlace(saved, openedFiles.map((f) => f.handle)); return; }
    saved.files.forEach((bytes, i) => download(opened.names[i], bytes, "application/octet-stream"));
    setStatus(saved.said + "Handed " + opened.names.join(", ") + " to the browser's downloads; if it asks whether " +
              "this page may download several files, allow it, or use Save as .zip");
    markSaved(saved.depth);
}

// Why something failed, as a clause to end a sentence.
function reason(e) { return ((e && e.message) || String(e)).replace(/\.$/, ""); }

// Each file through createWritable: the browser writes a copy beside it and
// puts it in the file's place when closed, so a file whose write fails
// stays as it was. Write permission is asked for all three first (one
// question where the browser groups them); then each file is looked at
// again, and one another program changed since it was opened (or last
// saved here) stops the save before anything is written. All three are
// written before any is closed, so a failed write leaves all three as
// they were; only a close that fails after another closed can leave a
// part written, and the status says which.
function fileStamp(file) { return [file.lastModified, file.size]; }

async function saveInPlace(saved, handles) {
    writing = true;
    const names = saved.set.names, files = openedFiles;
    let failed = [], written = [], left = [], stamps = [], changed = [];
    try {
        const allowed = await Promise.all(handles.map(async (h) => {
            try {
                if (!h.queryPermission || (await h.queryPermission({ mode: "readwrite" })) === "granted") return null;
                return (await h.requestPermission({ mode: "readwrite" })) === "granted" ? null
                    : "the browser was not allowed to write to it";
            } catch (e) {
                return reason(e);
            }
        }));
        allowed.forEach((why, i) => { if (why) failed.push(names[i] + " could not be written: " + why); });
        if (!failed.length) {
            for (let i = 0; i < 3; ++i) {
                try {
                    const now = fileStamp(await handles[i].getFile());
                    const was = files[i].stamp;
                    if (was && (now[0] !== was[0] || now[1] !== was[1])) changed.push(names[i]);
                } catch (e) {
                    failed.push(names[i] + " could not be read back: " + reason(e));
                }
            }
            if (changed.length)
                failed.push(changed.join(", ") + (changed.length > 1 ? " were" : " was") +
                            " changed by another program since " + (changed.length > 1 ? "they were" : "it was") +
                            " opened or last saved here");
        }
        const writables = [];
        if (!failed.length) {
            let i = 0;
            try {
                for (; i < 3; ++i) {
                    writables.push(await handles[i].createWritable());
                    await writables[i].write(saved.files[i]);
                }
            } catch (e) {
                failed.push(names[i] + " could not be written: " + reason(e));
                for (const w of writables) await Promise.resolve(w.abort && w.abort()).catch(() => {});
                writables.length = 0;
            }
        }
        for (let i = 0; i < writables.length; ++i) {
            if (failed.length) {
                await Promise.resolve(writables[i].abort && writables[i].abort()).catch(() => {});
                left.push(names[i]);
                continue;
            }
            try {
                await writables[i].close();
                written.push(names[i]);
            } catch (e) {
                failed.push(names[i] + " could not be written: " + reason(e));
            }
        }
        // What is on disk now of each file written, to know another
        // program's change from ours at the next save.
        stamps = await Promise.all(handles.map((h, i) => (written.includes(names[i])
            ? h.getFile().then(fileStamp, () => null) : Promise.resolve(files[i].stamp))));
    } finally {
        writing = false;
    }
    // A new array, so that the tab's copy keeps the new stamps too.
    if (written.length && openedFiles === files)
        openedFiles = files.map((f, i) => Object.assign({}, f, { stamp: stamps[i] }));
    const done = written.length ? "Wrote " + written.join(", ") + " in place" +
                 (left.length ? "; " + left.join(", ") + " left as " + (left.length > 1 ? "they were" : "it was") : "") + "."
                 : "Nothing was written.";
    if (failed.length) {
        setStatus(saved.said + "Error: " + failed.join("; ") + ".\n" + done + " The set stays unsaved; " +
                  (changed.length ? "open the set again to see the other program's change, or keep these edits with Save as .zip."
                                  : "save again once the files can be written, or use Save as .zip."));
        return;
    }
    setStatus(saved.said + done);
    if (opened === saved.set) markSaved(saved.depth);
}

// The three files in one .zip, named after the set, for browsers that
// allow a page one download at a time.
function saveZip() {
    const saved = savedFiles();
    if (!saved) return;
    const names = opened.names;
    const stems = names.map((n) => n.replace(/\.[^.]*$/, ""));
    const name = (stems.every((s) => s === stems[0]) ? stems[0] : names[0]) + ".zip";
    download(name, storedZip(names.map((n, i) => [n, saved.files[i]])), "application/zip");
    setStatus(saved.said + "Handed " + name + " (" + names.join(", ") + ") to the browser's downloads.");
    markSaved(saved.depth);
}

// Opens the three files through the browser's picker (the File System
// Access API), keeping their handles to save them in place.
async function openInPlace() {
    let handles;
    try {
        handles = await window.showOpenFilePicker({ multiple: true });
    } catch (e) {
        if (e && e.name === "AbortError") return;  // the picker was closed
        setStatus("Error: the browser's file picker failed: " + reason(e) + ".");
        return;
    }
    let files;
    try {
        files = await Promise.all(handles.map((h) => h.getFile()));
    } catch (e) {
        setStatus("Error: the files picked could not be read: " + reason(e) + ".");
        return;
    }
    openFiles(files, new Map(files.map((f, i) => [f, handles[i]])));
}
if ("showOpenFilePicker" in window) $("open-in-place").hidden = false;

// A zip archive of the files ([name, bytes] each) stored as they are, with
// no compression: the local headers, the central directory and its end,
// each file's CRC-32 and sizes, the time of now, names in UTF-8.
const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
}

function storedZip(files) {
    const now = new Date();
    const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    const date = ((Math.max(1980, now.getFullYear()) - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
    const encoder = new TextEncoder();
    const entries = files.map(([name, bytes]) => ({ name: encoder.encode(name), bytes, crc: crc32(bytes) }));
    const size = entries.reduce((n, e) => n + 30 + e.name.length + e.bytes.length + 46 + e.name.length, 22);
    const out = new Uint8Array(size), view = new DataView(out.buffer);
    let at = 0;
    const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
    const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
    const common = (e) => {  // from "version needed" to the extra field's length
        u16(10); u16(0x0800); u16(0); u16(time); u16(date); u32(e.crc); u32(e.bytes.length); u32(e.bytes.length);
        u16(e.name.length); u16(0);
    };
    for (const e of entries) {
        e.offset = at;
        u32(0x04034B50); common(e);
        out.set(e.name, at); at += e.name.length;
        out.set(e.bytes, at); at += e.bytes.length;
    }
    const directory = at;
    for (const e of entries) {
        u32(0x02014B50); u16(20); common(e);
        u16(0); u16(0); u16(0); u32(0); u32(e.offset);
        out.set(e.name, at); at += e.name.length;
    }
    const directorySize = at - directory;
    u32(0x06054B50); u16(0); u16(0); u16(entries.length); u16(entries.length);
    u32(directorySize); u32(directory); u16(0);
    return out;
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
    if (!editAllowed()) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    guarded("importing a picture", () => {
        const before = state();
        const ok = withString(file.name, (n) => withBytes([bytes], ([p]) => mod._kb_import(n, p, bytes.length), [file.name]));
        setStatus(status());
        if (!ok) return;
        if (!record({ kind: "state", before, after: state() })) return;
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
