// Drawing without a pointer. Owns: the sheet cursor (a frame on the
// overlay; its place said in the status, a live region) moved by the arrow
// keys while the sheet has the focus (Shift: by 8), and Space, which works
// the tool at the cursor: a pencil dot, a fill, a pick; the first corner of
// a line, a rectangle or a selection, then the second at the next Space.
// Escape takes back a first corner. The cursor's block is the block pane's
// (so that swap works from the keys).
let cursor = null;       // [x, y] on the sheet, or null before the sheet had the focus
let cursorShown = false;
let keyHeld = false;     // a first corner is down, the tool held as by a pointer

overlayMarks.push(() => (cursor && cursorShown ? [[cursor[0], cursor[1], 1, 1, "cursor"]] : []));

function sayCursor() {
    const [x, y] = cursor;
    const b = Math.floor(y / BH) * 16 + Math.floor(x / BW);
    const p = mod._kb_hover(x, y);
    const subtile = p ? mod.HEAP32[(p >> 2) + 3] : -1;
    setStatus("block " + b + ", x " + (x % BW) + ", y " + (y % BH) + ", colour " + mod._kb_pixel(x, y) +
              ", sub-tile " + subtile);
}

function moveCursor(x, y) {
    cursor = [Math.max(0, Math.min(W - 1, x)), Math.max(0, Math.min(H - 1, y))];
    const b = Math.floor(cursor[1] / BH) * 16 + Math.floor(cursor[0] / BW);
    if (b !== paneBlock) showBlock(b);
    if (tools.select.aim) tools.select.aim(cursor);
    if (keyHeld && tools[tool].move) tools[tool].move(cursor, { keyboard: true, shiftKey: false });
    drawOverlay();
    sayCursor();
    // The cursor kept in view in the sheet's box.
    const box = $("canvas-box"), z = zoom();
    const left = cursor[0] * z, top = cursor[1] * z;
    if (left < box.scrollLeft) box.scrollLeft = left;
    else if (left + z > box.scrollLeft + box.clientWidth) box.scrollLeft = left + z - box.clientWidth;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + z > box.scrollTop + box.clientHeight) box.scrollTop = top + z - box.clientHeight;
}

// Shown when the focus came from the keys (a click gives it too, and then
// the pointer is the cursor).
sheet.addEventListener("focus", () => {
    if (!opened || !sheet.matches(":focus-visible")) return;
    cursorShown = true;
    guarded("showing the cursor", () => moveCursor(...(cursor || [0, 0])));
});
sheet.addEventListener("blur", () => { cursorShown = false; drawOverlay(); });
// A pointer press puts the cursor where it pressed (without saying it).
sheet.addEventListener("pointerdown", (event) => {
    const point = sheetPoint(event, false);
    if (point) cursor = point;
});

const twoCorners = new Set(["line", "rect", "select"]);

pageKeys.unshift((e) => {
    if (!opened || document.activeElement !== sheet || e.ctrlKey || e.metaKey || e.altKey) return false;
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const step = arrows[e.key];
    if (step && (keyHeld || !(marks.selection && tool === "select"))) {
        const n = e.shiftKey ? 8 : 1;
        const [x, y] = cursor || [0, 0];
        cursorShown = true;
        moveCursor(x + step[0] * n, y + step[1] * n);
        return true;
    }
    if (e.key === "Escape" && keyHeld) {
        keyHeld = false;
        if (tools[tool].cancel) tools[tool].cancel();
        if (tool === "select") { marks.selection = null; drawOverlay(); }
        return true;
    }
    if (e.key !== " " || !cursor) return false;
    if (showingOriginal()) return true;
    cursorShown = true;
    const t = tools[tool], event = { keyboard: true, shiftKey: e.shiftKey, button: 0 };
    if (keyHeld) {
        keyHeld = false;
        if (t.move) t.move(cursor, event);
        if (t.up) t.up(cursor, event);
    } else {
        if (t.down) t.down(cursor, event);
        if (twoCorners.has(tool)) keyHeld = true;
        else if (t.up) t.up(cursor, event);
    }
    if (cursor) sayCursor();
    return true;
});

// Another tool chosen while a first corner is down: that corner goes.
function dropKeyCorner() {
    if (!keyHeld) return;
    keyHeld = false;
    if (tools[tool].cancel) guarded("editing", () => tools[tool].cancel());
}
