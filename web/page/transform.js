// Whole-area edits: flips, the turn, moving the selection by a pixel,
// selecting all, and swapping two colour numbers. Owns: their buttons
// (flip-h, flip-v, rotate, swap-colours) and keys (Shift+H, Shift+V,
// Shift+R, the arrows with a selection, Ctrl+A). Each acts on the selection
// (marks.selection, which may span blocks), or without one on the block of
// the last click, and is one undo step.

// The area to act on: the selection, or the block in the pane; null, with
// the status saying why, when there is neither.
function editArea() {
    if (marks.selection) return marks.selection;
    if (paneBlock >= 0) return { x: (paneBlock % 16) * BW, y: Math.floor(paneBlock / 16) * BH, w: BW, h: BH };
    setStatus("Error: select pixels or click a block first.");
    return null;
}

// The area's pixels mapped: pixel (x, y) of the area takes the number that
// from(x, y) names within the old pixels (null: transparent). One change.
function remapArea(area, from) {
    const x0 = Math.max(0, area.x), y0 = Math.max(0, area.y);
    const x1 = Math.min(W, area.x + area.w), y1 = Math.min(H, area.y + area.h);
    const old = new Int8Array(area.w * area.h).fill(-1);
    for (let y = y0; y < y1; ++y)
        for (let x = x0; x < x1; ++x) old[(y - area.y) * area.w + (x - area.x)] = mod._kb_pixel(x, y);
    const targets = [];
    for (let y = y0; y < y1; ++y)
        for (let x = x0; x < x1; ++x) {
            const src = from(x - area.x, y - area.y);
            const n = src ? old[src[1] * area.w + src[0]] : 0;
            targets.push([x, y, n < 0 ? 0 : n]);
        }
    return setPixels(targets);
}

function areaName(area) {
    return marks.selection ? "the selection (" + area.w + " x " + area.h + " pixels)" : "block " + paneBlock;
}

function flip(horizontal) {
    if (!opened || showingOriginal()) return;
    const area = editArea();
    if (!area) return;
    guarded("flipping", () => remapArea(area, (x, y) => horizontal ? [area.w - 1 - x, y] : [x, area.h - 1 - y]));
    setStatus("Flipped " + areaName(area) + (horizontal ? " left to right." : " top to bottom."));
}

// A square selection turns 90° clockwise about its centre; a block (32 x
// 16) turns 180°, the only turn that keeps its shape.
function rotate() {
    if (!opened || showingOriginal()) return;
    const area = editArea();
    if (!area) return;
    if (marks.selection && area.w !== area.h) {
        setStatus("Error: a selection turns by 90° only when it is square; this one is " + area.w + " x " + area.h +
                  " pixels. Nothing turned.");
        return;
    }
    if (marks.selection) {
        guarded("turning", () => remapArea(area, (x, y) => [y, area.w - 1 - x]));
        setStatus("Turned " + areaName(area) + " 90° clockwise.");
    } else {
        guarded("turning", () => remapArea(area, (x, y) => [area.w - 1 - x, area.h - 1 - y]));
        setStatus("Turned " + areaName(area) + " 180° (a block is 32 x 16; only a half turn keeps its shape).");
    }
}

// The selection's pixels moved by (dx, dy), transparent pixels left behind,
// as a drag moves them; the selection goes with them.
function nudge(dx, dy) {
    const s = marks.selection;
    if (!s || !opened || showingOriginal()) return;
    const moved = { x: s.x + dx, y: s.y + dy, w: s.w, h: s.h };
    const both = { x: Math.min(s.x, moved.x), y: Math.min(s.y, moved.y), w: s.w + Math.abs(dx), h: s.h + Math.abs(dy) };
    guarded("moving the selection", () => remapArea(both, (x, y) => {
        const ax = both.x + x, ay = both.y + y;  // on the sheet
        if (ax >= moved.x && ay >= moved.y && ax < moved.x + s.w && ay < moved.y + s.h)
            return [ax - dx - both.x, ay - dy - both.y];
        if (ax >= s.x && ay >= s.y && ax < s.x + s.w && ay < s.y + s.h) return null;
        return [x, y];
    }));
    marks.selection = moved;
    drawOverlay();
}

function selectAll() {
    if (!opened) return;
    chooseTool("select");
    marks.selection = { x: 0, y: 0, w: W, h: H };
    drawOverlay();
    setStatus("Selected the whole sheet (512 x 256 pixels).");
}

// Two colour numbers trade places in the pixels of the selection, or of the
// whole sheet without one; the palette stays.
function swapColours() {
    if (!opened) { setStatus("Error: open a set first."); return; }
    if (showingOriginal()) return;
    const a = wholeNumber($("swap-colour-a").value, 0, 15), b = wholeNumber($("swap-colour-b").value, 0, 15);
    if (a === null || b === null) { setStatus("Error: the colours to swap are whole numbers from 0 to 15."); return; }
    const area = marks.selection || { x: 0, y: 0, w: W, h: H };
    let changed = 0;
    guarded("swapping colours", () => {
        const targets = [];
        for (let y = Math.max(0, area.y); y < Math.min(H, area.y + area.h); ++y)
            for (let x = Math.max(0, area.x); x < Math.min(W, area.x + area.w); ++x) {
                const p = mod._kb_pixel(x, y);
                if (p === a) targets.push([x, y, b]); else if (p === b) targets.push([x, y, a]);
            }
        changed = setPixels(targets);
    });
    setStatus("Swapped colours " + a + " and " + b + " in " + (marks.selection ? "the selection" : "the whole sheet") +
              ": " + changed + " pixel" + (changed === 1 ? "" : "s") + " changed.");
}

$("flip-h").addEventListener("click", () => flip(true));
$("flip-v").addEventListener("click", () => flip(false));
$("rotate").addEventListener("click", rotate);
$("swap-colours").addEventListener("click", swapColours);

// Keys of the page beyond the tools': each handler takes the keydown event
// and says whether it took it. Later concerns add theirs.
const pageKeys = [];

pageKeys.push((e) => {
    if (!opened) return false;
    const key = e.key, ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && !e.altKey && key.toLowerCase() === "a") { selectAll(); return true; }
    if (ctrl || e.altKey) return false;
    if (e.shiftKey && (key === "H" || key === "h")) { flip(true); return true; }
    if (e.shiftKey && (key === "V" || key === "v")) { flip(false); return true; }
    if (e.shiftKey && (key === "R" || key === "r")) { rotate(); return true; }
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (arrows[key] && marks.selection && tool === "select") {
        const step = e.shiftKey ? 8 : 1;
        nudge(arrows[key][0] * step, arrows[key][1] * step);
        return true;
    }
    return false;
});
