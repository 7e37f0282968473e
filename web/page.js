// The page: files in and out, drawing, the pointer and undo. Every format
// is read and written by the WebAssembly module (kolbrix_web.cpp).
"use strict";
(function () {
const W = 512, H = 256, BW = 32, BH = 16;
const $ = (id) => document.getElementById(id);
const sheet = $("sheet");
const ctx = sheet.getContext("2d");
const image = new ImageData(W, H);  // the sheet at zoom 1, on its checkerboard
const unzoomed = document.createElement("canvas");
unzoomed.width = W;
unzoomed.height = H;
const unzoomedCtx = unzoomed.getContext("2d");
const overlay = document.createElement("canvas");  // grid and highlights, above the sheet
overlay.style.position = "absolute";
overlay.style.left = "0";
overlay.style.top = "0";
overlay.style.pointerEvents = "none";
$("canvas-box").style.position = "relative";
$("canvas-box").appendChild(overlay);

let mod = null, broken = false, opened = null, colour = 1, tool = "pencil";
let undoStack = [], redoStack = [], dirty = false, stroke = null, highlighted = [];
window.kolbrixTimings = { open: [], stroke: [], save: [] };

function setStatus(text) { $("status").textContent = text; }

// The module's WebAssembly, from the page itself.
const wasmBinary = (() => {
    const text = atob(document.getElementById("kolbrix-wasm").textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
})();

async function module() {
    if (mod === null || broken) {
        mod = await KolbrixModule({ wasmBinary });
        broken = false;
    }
    return mod;
}

// The module's memory could not hold bytes handed to it: nothing in the
// module has changed, and the set that is open stays open.
class OutOfMemory extends Error {}

// A call into the module; a trap there is reported, and the next set opened
// gets a fresh module. Memory that could not be had for the call's bytes
// is reported as such, and leaves the module as it was.
function guarded(what, body) {
    try {
        return body();
    } catch (e) {
        if (e instanceof OutOfMemory) {
            setStatus("Error: Not enough memory for " + e.message + " while " + what + "." + keptNote());
            return null;
        }
        broken = true;
        opened = null;
        showSetName();
        setStatus("Error inside the page's WebAssembly while " + what + ": " + (e && e.message ? e.message : e) +
                  ". Open a set again.");
        console.warn("kolbrix: " + what + ": " + e);
        return null;
    }
}

function status() { return mod.UTF8ToString(mod._kb_status()); }

// Hands the byte arrays to the module for body; names (one a byte array)
// say what they are in a message when there is no memory for them.
function withBytes(list, body, names) {
    const pointers = [];
    try {
        list.forEach((bytes, i) => {
            const p = mod._kb_alloc(bytes.length);
            if (!p) throw new OutOfMemory((names ? names[i] : "a file") + " (" + bytes.length + " bytes)");
            pointers.push(p);
            mod.HEAPU8.set(bytes, p);
        });
        return body(pointers);
    } finally {
        pointers.forEach((p) => mod._kb_free(p));
    }
}

function withString(text, body) {
    const size = mod.lengthBytesUTF8(text) + 1;
    const p = mod._kb_alloc(size);
    mod.stringToUTF8(text, p, size);
    try {
        return body(p);
    } finally {
        mod._kb_free(p);
    }
}

function output(pointer) {
    if (!pointer) return null;
    return mod.HEAPU8.slice(pointer, pointer + mod._kb_output_size());
}

// ---------------------------------------------------------------------------
// Opening: the three files told by extension, else by content, else asked.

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
        const selects = unknown.map((f) => {
            const line = document.createElement("div");
            line.textContent = f.name + " (" + f.bytes.length + " bytes): ";
            const select = document.createElement("select");
            for (const r of left) select.add(new Option(r, r));
            line.appendChild(select);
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

// The sentence after a failed open that says the set open before is still
// there (nothing when none was).
function keptNote() {
    return opened ? "\nThe set that was open stays open, with its edits: " + opened.names.join(", ") + "." : "";
}

// Shows the names of the set that is open on the page and in the title.
function showSetName() {
    const names = opened ? opened.names.join(", ") : "";
    $("set-name").textContent = names;
    document.title = (names ? names + " \u2013 " : "") + baseTitle;
}
const baseTitle = document.title;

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
    const names = [chosen.idx.name, chosen.raw.name, chosen.pal.name];
    const ok = guarded("opening " + names.join(", "), () => withString(chosen.idx.name, (n0) => withString(chosen.raw.name,
        (n1) => withString(chosen.pal.name, (n2) => withBytes([chosen.idx.bytes, chosen.raw.bytes, chosen.pal.bytes],
        ([p0, p1, p2]) => mod._kb_open(n0, p0, chosen.idx.bytes.length, n1, p1, chosen.raw.bytes.length, n2, p2,
                                       chosen.pal.bytes.length), names)))));
    if (ok === null) return;
    // A failed open leaves the module's set as it was: the one open stays
    // open, editable, with its undo history.
    if (!ok) {
        const said = status();
        setStatus((said === "Error: Not enough memory.\n"
                   ? "Error: Not enough memory to open " + names.join(", ") + "." : said.replace(/\n$/, "")) +
                  keptNote());
        return;
    }
    setStatus(status());
    opened = { names };
    showSetName();
    undoStack = []; redoStack = []; dirty = false;
    drawAll();
    updatePalette();
    window.kolbrixTimings.open.push(performance.now() - started);
}

// ---------------------------------------------------------------------------
// Drawing.

function checker(x, y) { return ((x >> 2) + (y >> 2)) & 1 ? 204 : 255; }

function zoom() { return Math.max(1, Math.min(16, parseInt($("zoom").value, 10) || 1)); }

function fillImage(rgba, x0, y0, w, h) {
    for (let y = y0; y < y0 + h; ++y)
        for (let x = x0; x < x0 + w; ++x) {
            const i = 4 * (y * W + x);
            if (rgba[i + 3] === 0) {
                const c = checker(x, y);
                image.data[i] = image.data[i + 1] = image.data[i + 2] = c;
            } else {
                image.data[i] = rgba[i]; image.data[i + 1] = rgba[i + 1]; image.data[i + 2] = rgba[i + 2];
            }
            image.data[i + 3] = 255;
        }
}

function sheetRgba() {
    const p = mod._kb_sheet();
    return mod.HEAPU8.subarray(p, p + W * H * 4);
}

function drawAll() {
    if (!opened) return;
    const z = zoom();
    sheet.width = W * z;
    sheet.height = H * z;
    sheet.dataset.zoom = String(z);
    overlay.width = sheet.width;
    overlay.height = sheet.height;
    fillImage(sheetRgba(), 0, 0, W, H);
    unzoomedCtx.putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(unzoomed, 0, 0, W * z, H * z);
    drawOverlay();
}

// Only the pixels of a stroke, in one rectangle: their colours from the
// module's set.
function drawPixels(points) {
    if (!points.length) return;
    const z = zoom();
    const shown = [];
    for (let k = 0; k < 16; ++k) shown.push([0, 1, 2].map((c) => (mod._kb_colour(k, c) * 4) & 255));
    let x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (const [x, y] of points) {
        const n = mod._kb_pixel(x, y);
        const i = 4 * (y * W + x);
        if (n === 0) {
            const c = checker(x, y);
            image.data[i] = image.data[i + 1] = image.data[i + 2] = c;
        } else {
            image.data[i] = shown[n][0]; image.data[i + 1] = shown[n][1]; image.data[i + 2] = shown[n][2];
        }
        image.data[i + 3] = 255;
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
    const w = x1 - x0 + 1, h = y1 - y0 + 1;
    unzoomedCtx.putImageData(image, 0, 0, x0, y0, w, h);
    ctx.drawImage(unzoomed, x0, y0, w, h, x0 * z, y0 * z, w * z, h * z);
}

function drawOverlay() {
    const o = overlay.getContext("2d");
    const z = zoom();
    o.clearRect(0, 0, overlay.width, overlay.height);
    if ($("grid").checked) {
        for (let x = 0; x <= W; x += 8) {
            o.fillStyle = x % BW === 0 ? "rgba(200,0,0,0.6)" : "rgba(0,0,200,0.25)";
            o.fillRect(x * z, 0, 1, overlay.height);
        }
        for (let y = 0; y <= H; y += 8) {
            o.fillStyle = y % BH === 0 ? "rgba(200,0,0,0.6)" : "rgba(0,0,200,0.25)";
            o.fillRect(0, y * z, overlay.width, 1);
        }
    }
    o.strokeStyle = "rgba(255,160,0,0.9)";
    o.lineWidth = 2;
    for (const b of highlighted)
        o.strokeRect((b % 16) * BW * z + 1, Math.floor(b / 16) * BH * z + 1, BW * z - 2, BH * z - 2);
}

function updatePalette() {
    for (let k = 0; k < 16; ++k) {
        const button = $("colour-" + k);
        button.classList.toggle("chosen", k === colour);
        if (k === 0 || !opened) continue;
        const rgb = [0, 1, 2].map((c) => (mod._kb_colour(k, c) * 4) & 255);
        button.style.background = "rgb(" + rgb.join(",") + ")";
        button.style.color = rgb[0] + rgb[1] + rgb[2] > 380 ? "#000" : "#fff";
    }
    if (opened && colour > 0) {
        $("colour-number").textContent = String(colour);
        ["r", "g", "b"].forEach((c, i) => {
            const v = mod._kb_colour(colour, i);
            $("colour-" + c).value = String(v);
            $("colour-" + c + "4").textContent = "× 4 = " + ((v * 4) & 255);
        });
    }
}

// ---------------------------------------------------------------------------
// Editing, with undo.

function record(change) {
    undoStack.push(change);
    redoStack = [];
    dirty = true;
}

function setPixel(x, y, n, changes) {
    const old = mod._kb_pixel(x, y);
    if (old < 0 || old === n) return;
    mod._kb_set_pixel(x, y, n);
    changes.push([x, y, old, n]);
}

function line(x0, y0, x1, y1, visit) {
    const dx = Math.abs(x1 - x0), dy = -Math.abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    let err = dx + dy;
    for (;;) {
        visit(x0, y0);
        if (x0 === x1 && y0 === y1) break;
        const e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

function fillBlock(x, y, n, changes) {
    const target = mod._kb_pixel(x, y);
    if (target < 0 || target === n) return;
    const bx = x - x % BW, by = y - y % BH;
    const todo = [[x, y]];
    while (todo.length) {
        const [px, py] = todo.pop();
        if (px < bx || py < by || px >= bx + BW || py >= by + BH || mod._kb_pixel(px, py) !== target) continue;
        setPixel(px, py, n, changes);
        todo.push([px + 1, py], [px - 1, py], [px, py + 1], [px, py - 1]);
    }
}

function sheetPoint(event) {
    const rect = sheet.getBoundingClientRect();
    const scale = sheet.width / sheet.clientWidth;
    const x = Math.floor((event.clientX - rect.left - sheet.clientLeft) * scale / zoom());
    const y = Math.floor((event.clientY - rect.top - sheet.clientTop) * scale / zoom());
    return x >= 0 && y >= 0 && x < W && y < H ? [x, y] : null;
}

function applyPixels(changes, index) {
    for (const c of changes) mod._kb_set_pixel(c[0], c[1], c[index]);
    drawPixels(changes.map((c) => [c[0], c[1]]));
}

function undo() {
    const change = undoStack.pop();
    if (!change || !opened) return;
    guarded("undoing", () => replay(change, false));
    redoStack.push(change);
    dirty = undoStack.length > 0;
}

function redo() {
    const change = redoStack.pop();
    if (!change || !opened) return;
    guarded("redoing", () => replay(change, true));
    undoStack.push(change);
    dirty = true;
}

function replay(change, forward) {
    if (change.kind === "pixels") {
        applyPixels(change.pixels, forward ? 3 : 2);
    } else if (change.kind === "colour") {
        const v = forward ? change.after : change.before;
        mod._kb_set_colour(change.k, v[0], v[1], v[2]);
        drawAll();
        updatePalette();
    } else if (change.kind === "state") {
        const s = forward ? change.after : change.before;
        withBytes([s.numbers], ([p]) => mod._kb_set_numbers(p));
        for (let k = 0; k < 16; ++k) mod._kb_set_colour(k, s.pal[3 * k], s.pal[3 * k + 1], s.pal[3 * k + 2]);
        drawAll();
        updatePalette();
    }
}

function state() {
    const pal = [];
    for (let k = 0; k < 16; ++k) for (let c = 0; c < 3; ++c) pal.push(mod._kb_colour(k, c));
    return { numbers: output(mod._kb_numbers()), pal };
}

sheet.addEventListener("pointerdown", (event) => {
    if (!opened) return;
    const point = sheetPoint(event);
    if (!point) return;
    guarded("editing", () => {
        if (tool === "picker") {
            colour = mod._kb_pixel(point[0], point[1]);
            updatePalette();
            return;
        }
        const changes = [];
        const started = performance.now();
        if (tool === "fill") {
            fillBlock(point[0], point[1], colour, changes);
            if (changes.length) record({ kind: "pixels", pixels: changes });
            drawPixels(changes.map((c) => [c[0], c[1]]));
            return;
        }
        setPixel(point[0], point[1], colour, changes);
        drawPixels(changes.map((c) => [c[0], c[1]]));
        window.kolbrixTimings.stroke.push(performance.now() - started);
        stroke = { last: point, changes };
        sheet.setPointerCapture(event.pointerId);
    });
});

sheet.addEventListener("pointermove", (event) => {
    const point = sheetPoint(event);
    if (!opened) return;
    guarded("reading the pointer", () => {
        if (stroke && point) {
            const started = performance.now();
            const before = stroke.changes.length;
            line(stroke.last[0], stroke.last[1], point[0], point[1], (x, y) => setPixel(x, y, colour, stroke.changes));
            drawPixels(stroke.changes.slice(before).map((c) => [c[0], c[1]]));
            window.kolbrixTimings.stroke.push(performance.now() - started);
            stroke.last = point;
        }
        showPointer(point);
    });
});

function endStroke() {
    if (stroke && stroke.changes.length) record({ kind: "pixels", pixels: stroke.changes });
    stroke = null;
}
sheet.addEventListener("pointerup", endStroke);
sheet.addEventListener("pointercancel", endStroke);
sheet.addEventListener("pointerleave", () => { if (!stroke) showPointer(null); });

const notes = ["", " (out of range: blank)", " (past the data: blank)", " (partly past the data)"];

function showPointer(point) {
    if (!point || !opened) {
        $("pointer").textContent = "";
        if (highlighted.length) { highlighted = []; drawOverlay(); }
        return;
    }
    const p = mod._kb_hover(point[0], point[1]);
    if (!p) return;
    const v = mod.HEAP32.subarray(p >> 2, (p >> 2) + 6);
    const others = Array.from(mod.HEAP32.subarray((p >> 2) + 6, (p >> 2) + 6 + v[5]));
    $("pointer").textContent = "block " + v[0] + ", pixel (" + v[1] + ", " + v[2] + ")\nsub-tile " + v[3] +
        notes[v[4]] + "\nused by " + v[5] + " other block" + (v[5] === 1 ? "" : "s");
    highlighted = others;
    drawOverlay();
}

// ---------------------------------------------------------------------------
// The controls.

for (let k = 0; k < 16; ++k) {
    const button = document.createElement("button");
    button.id = "colour-" + k;
    button.textContent = k === 0 ? "clear" : String(k);
    if (k === 0) button.classList.add("transparent");
    button.addEventListener("click", () => { colour = k; if (opened) updatePalette(); else button.classList.add("chosen"); });
    $("palette").appendChild(button);
}

document.querySelectorAll("input[name=tool]").forEach((r) => r.addEventListener("change", () => { tool = r.value; }));
$("open").addEventListener("change", (e) => { openFiles(e.target.files); e.target.value = ""; });
$("zoom").addEventListener("change", () => guarded("drawing", drawAll));
$("grid").addEventListener("change", drawOverlay);
$("undo").addEventListener("click", undo);
$("redo").addEventListener("click", redo);
document.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.target.tagName === "INPUT") return;
    const key = e.key.toLowerCase();
    if (key === "z" && !e.shiftKey) { e.preventDefault(); undo(); }
    else if (key === "y" || (key === "z" && e.shiftKey)) { e.preventDefault(); redo(); }
});

$("colour-set").addEventListener("click", () => {
    if (!opened || colour === 0) return;
    const after = ["r", "g", "b"].map((c) => parseInt($("colour-" + c).value, 10));
    guarded("setting a colour", () => {
        const before = [0, 1, 2].map((c) => mod._kb_colour(colour, c));
        if (!mod._kb_set_colour(colour, after[0], after[1], after[2])) {
            setStatus("Error: a colour component is 0 to 63.");
            return;
        }
        record({ kind: "colour", k: colour, before, after });
        drawAll();
        updatePalette();
    });
});

$("import").addEventListener("change", async (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (!file || !opened) { if (!opened) setStatus("Error: open a set first."); return; }
    const bytes = new Uint8Array(await file.arrayBuffer());
    guarded("importing a picture", () => {
        const before = state();
        const ok = withString(file.name, (n) => withBytes([bytes], ([p]) => mod._kb_import(n, p, bytes.length)));
        setStatus(status());
        if (!ok) return;
        record({ kind: "state", before, after: state() });
        drawAll();
        updatePalette();
    });
});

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

$("save").addEventListener("click", () => {
    if (!opened) { setStatus("Error: open a set first."); return; }
    guarded("saving", () => {
        const started = performance.now();
        if (!mod._kb_save()) { setStatus(status()); return; }
        const files = [0, 1, 2].map((i) => output(mod._kb_saved(i)));
        window.kolbrixTimings.save.push(performance.now() - started);
        files.forEach((bytes, i) => download(opened.names[i], bytes, "application/octet-stream"));
        setStatus(status() + "Saved " + opened.names.join(", ") + ".");
        dirty = false;
    });
});

$("export-png").addEventListener("click", () => {
    if (!opened) { setStatus("Error: open a set first."); return; }
    guarded("exporting the sheet", () => {
        const png = output(mod._kb_export_png());
        if (png) download("sheet.png", png, "image/png"); else setStatus(status());
    });
});

window.addEventListener("beforeunload", (e) => {
    if (dirty) { e.preventDefault(); e.returnValue = ""; }
});

const box = $("canvas-box").parentElement;
document.addEventListener("dragover", (e) => { e.preventDefault(); box.classList.add("drop"); });
document.addEventListener("dragleave", () => box.classList.remove("drop"));
document.addEventListener("drop", (e) => {
    e.preventDefault();
    box.classList.remove("drop");
    if (e.dataTransfer && e.dataTransfer.files.length) openFiles(e.dataTransfer.files);
});

module().catch((e) => setStatus("Error: the page's WebAssembly could not start: " + e));
})();
