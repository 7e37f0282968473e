// The tools and the pointer. Owns: which tool is in use, the registry of
// tools, the pointer's events on the sheet (a mouse, a pen or one finger
// works the tool; two fingers pan and pinch-zoom), and the hover's words.
//
// A tool is an object registered with registerTool(name, tool), its name
// the value of its radio button (name "tool"). It may have
//   down(point, event), move(point, event), up(point, event): the pointer
//       on the sheet, point its sheet pixel [x, y] (clamped to the sheet
//       while the pointer is held);
//   cancel(): the pointer went away (a second finger came): undo what the
//       tool has shown and not recorded;
//   key(event): a key while it is the tool; true when it took the key.
// It edits through setPixel and records one change for each edit
// (record); drawPixels shows what it changed.
const tools = {};
let tool = "pencil", previousTool = "pencil", colour = 1;
let held = null;  // the tool's pointer while it is held: { id }

function registerTool(name, t) { tools[name] = t; }

function chooseTool(name) {
    if (!tools[name]) return;
    if (held) cancelHeld();
    dropKeyCorner();
    if (name !== tool && tool !== "picker") previousTool = tool;
    tool = name;
    const radio = document.querySelector("input[name=tool][value=" + name + "]");
    if (radio) radio.checked = true;
    if (tools[name].chosen) tools[name].chosen();
}

// Straight lines: the pixels of the Bresenham line, both ends included.
function linePixels(x0, y0, x1, y1, visit) {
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

// What a tool shows while the pointer is held and records on release: put
// again from the start at each move (a line or a rectangle that follows
// the pointer).
class Preview {
    constructor() { this.changes = []; }
    // Takes back what was shown.
    clear() {
        for (let i = this.changes.length - 1; i >= 0; --i) putPixel(this.changes[i], this.changes[i][2]);
        const points = this.changes.map((c) => [c[0], c[1]]);
        this.changes = [];
        drawPixels(points);
    }
    // paint calls put(x, y) for each pixel to colour, or put(x, y, n) for
    // another number than the colour in use.
    show(paint) {
        this.clear();
        paint((x, y, n) => {
            if (x >= 0 && y >= 0 && x < W && y < H) setPixel(x, y, n === undefined ? colour : n, this.changes);
        });
        drawPixels(this.changes.map((c) => [c[0], c[1]]));
    }
    commit() {
        if (this.changes.length) record({ kind: "pixels", pixels: this.changes });
        this.changes = [];
    }
}

function sheetPoint(event, clamp) {
    const rect = sheet.getBoundingClientRect();
    let x = Math.floor((event.clientX - rect.left - sheet.clientLeft) * W / sheet.clientWidth);
    let y = Math.floor((event.clientY - rect.top - sheet.clientTop) * H / sheet.clientHeight);
    if (clamp) { x = Math.max(0, Math.min(W - 1, x)); y = Math.max(0, Math.min(H - 1, y)); }
    return x >= 0 && y >= 0 && x < W && y < H ? [x, y] : null;
}

function cancelHeld() {
    const t = tools[tool];
    held = null;
    if (t.cancel) guarded("editing", () => t.cancel());
}

// Two fingers on the sheet: pan and pinch-zoom about their middle.
const touches = new Map();
let pinch = null;

function startPinch() {
    const [a, b] = [...touches.values()];
    const box = $("canvas-box");
    pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y), zoom: zoom(), mid: [(a.x + b.x) / 2, (a.y + b.y) / 2],
              scroll: [box.scrollLeft, box.scrollTop] };
}

function movePinch() {
    const [a, b] = [...touches.values()];
    const box = $("canvas-box");
    const mid = [(a.x + b.x) / 2, (a.y + b.y) / 2];
    const scale = Math.hypot(a.x - b.x, a.y - b.y) / Math.max(1, pinch.distance);
    const z = Math.max(1, Math.min(16, Math.round(pinch.zoom * scale)));
    if (z !== zoom()) zoomAbout(z, mid[0], mid[1]);
    box.scrollLeft -= mid[0] - pinch.mid[0];
    box.scrollTop -= mid[1] - pinch.mid[1];
    pinch.mid = mid;
}

sheet.addEventListener("pointerdown", (event) => {
    if (!opened) return;
    if (event.pointerType === "touch") {
        touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
        if (touches.size === 2) {
            if (held) cancelHeld();
            startPinch();
            return;
        }
        if (touches.size > 2) return;
    }
    if (held || event.button > 0) return;
    if (showingOriginal()) { setStatus("The original is shown: turn show-original off to draw."); return; }
    const point = sheetPoint(event, false);
    if (!point) return;
    held = { id: event.pointerId };
    sheet.setPointerCapture(event.pointerId);
    showBlock(Math.floor(point[1] / BH) * 16 + Math.floor(point[0] / BW));
    const t = tools[tool];
    guarded("editing", () => { if (t.down) t.down(point, event); });
});

sheet.addEventListener("pointermove", (event) => {
    if (!opened) return;
    const started = performance.now();
    if (touches.has(event.pointerId)) {
        touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
        if (pinch && touches.size === 2) { movePinch(); return; }
    }
    guarded("reading the pointer", () => {
        if (held && held.id === event.pointerId) {
            if (tools[tool].move) tools[tool].move(sheetPoint(event, true), event);
            return;  // the hover's words wait for the release (they pack the set)
        }
        showPointer(sheetPoint(event, false));
    });
    window.kolbrixTimings.move.push(performance.now() - started);
    if (window.kolbrixTimings.moveFrame.length < 1000) timeToFrame(window.kolbrixTimings.moveFrame, started);
});

function pointerEnds(event, cancelled) {
    touches.delete(event.pointerId);
    if (touches.size < 2) pinch = null;
    if (!held || held.id !== event.pointerId) return;
    if (cancelled) { cancelHeld(); return; }
    held = null;
    const t = tools[tool];
    guarded("editing", () => { if (t.up) t.up(sheetPoint(event, true), event); });
}
sheet.addEventListener("pointerup", (event) => pointerEnds(event, false));
sheet.addEventListener("pointercancel", (event) => pointerEnds(event, true));
sheet.addEventListener("pointerleave", () => { if (!held) showPointer(null); });

// The hover: the block, the pixel, the sub-tile under it with its note and
// how many other blocks show that sub-tile (outlined), as they are now.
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
    if (others.length !== highlighted.length || others.some((b, i) => b !== highlighted[i])) {
        highlighted = others;
        drawOverlay();
    }
}
