// The set that is open and its undo history. Owns: which set is open (its
// names), the undo and redo stacks, whether there are unsaved edits, and
// the changes themselves (pixels, a colour, a whole state). Every edit is
// one change, recorded here; whoever wants to know of a change (storage,
// the unused colours) listens with onSetChange.
let opened = null;  // { names: [idx, raw, pal] }
let undoStack = [], redoStack = [], dirty = false;
let savedDepth = 0;  // the undo stack's length when the set was last saved (or opened)
const setListeners = [];

function onSetChange(listener) { setListeners.push(listener); }
function setChanged(why) { for (const listener of setListeners) listener(why); }
// The header and the title follow every change: saved or not.
onSetChange(() => showSetName());

// The sentence after a failed open that says the set open before is still
// there (nothing when none was).
function keptNote() {
    return opened ? "\nThe set that was open stays open, with its edits: " + opened.names.join(", ") + "." : "";
}

const baseTitle = document.title;

// What the set open is called: its files, or its container and parts.
function setTitle() {
    return opened ? (typeof containerSetName === "function" && containerSetName()) || opened.names.join(", ") : "";
}

// The edits since the set was last saved (or opened): at least one while
// there are any, also when the saved state can no longer be reached.
function unsavedCount() {
    if (!dirty) return 0;
    const since = savedDepth >= 0 ? Math.abs(undoStack.length - savedDepth) : undoStack.length;
    return Math.max(1, since);
}

// Shows the names of the set that is open on the page and in the title,
// and whether it has unsaved edits: "unsaved" after the names, and "• "
// before the title, as desktop editors mark a document.
function showSetName() {
    const names = setTitle();
    $("set-name").textContent = names + (names && dirty ? " (unsaved)" : "");
    document.title = (names && dirty ? "\u2022 " : "") + (names ? names + " \u2013 " : "") + baseTitle;
}

function setOpened(names, history) {
    opened = { names };
    undoStack = history ? history.undo : [];
    redoStack = history ? history.redo : [];
    dirty = history ? history.dirty : false;
    savedDepth = history ? history.savedDepth : 0;
    showSetName();
    setChanged("open");
}

function closeSet() {
    opened = null;
    undoStack = []; redoStack = []; dirty = false; savedDepth = 0;
    showSetName();
    setChanged("close");
}

// The set saved as it was when the undo stack was depth long (the files
// are written after the click; an edit may have come in meanwhile).
function markSaved(depth = undoStack.length) {
    savedDepth = depth;
    dirty = undoStack.length !== depth;
    setChanged("save");
}

// Returns false when the change is refused (and taken back): the original is shown.
function record(change) {
    if (showingOriginal()) { refuseChange(change); return false; }
    if (savedDepth > undoStack.length) savedDepth = -1;  // the saved state can no longer be reached by undo
    const started = performance.now();
    undoStack.push(change);
    redoStack = [];
    dirty = true;
    setChanged("edit");
    window.kolbrixTimings.record.push(performance.now() - started);
    return true;
}
window.kolbrixTimings.record = [];

// With "edit shared sub-tiles everywhere" (the checkbox edit-shared), an
// edit changes the sub-tile itself: every block that shows it changes, and
// saving changes only that sub-tile's bytes. Without it, or where the
// pixel's sub-tile is no whole sub-tile of the data, only the pixel.
// The box itself is asked: a reload may give it back ticked (the browser
// restores a form's fields) without a change event.
function editShared() { return $("edit-shared").checked; }

// One pixel of the sheet to n, noted in changes as [x, y, old, new, shared].
function setPixel(x, y, n, changes) {
    const old = mod._kb_pixel(x, y);
    if (old < 0 || old === n) return;
    let shared = 0;
    if (editShared() && mod._kb_set_pixel_shared(x, y, n) >= 0) shared = 1;
    else mod._kb_set_pixel(x, y, n);
    changes.push([x, y, old, n, shared]);
    if (shared) sharedEdited = true;
}

// A pixel back to value (its change's old or new number), as it was set.
function putPixel(c, value) {
    if (c[4]) { mod._kb_set_pixel_shared(c[0], c[1], value); sharedEdited = true; }
    else mod._kb_set_pixel(c[0], c[1], value);
}

// A change's pixels forward (index 3, their new numbers) in the order they
// were set, or back (index 2, the old ones) in the reverse order, so that
// a pixel noted twice ends as it was before the first.
function applyPixels(changes, index) {
    if (index === 3) for (const c of changes) putPixel(c, c[3]);
    else for (let i = changes.length - 1; i >= 0; --i) putPixel(changes[i], changes[i][2]);
    drawPixels(changes.map((c) => [c[0], c[1]]));
}

// The sub-tile that a shared edit writes for each place of the sheet (block
// times 8 plus the sub-tile's place in it; -1 where none can be written),
// and for each such sub-tile the places that show it.
const SUB = 8;  // a sub-tile is 8 x 8 pixels, 4 x 2 of them a block
function sharedTable() {
    const entries = new Int32Array(256 * 8);
    for (let b = 0; b < 256; ++b)
        for (let p = 0; p < 8; ++p) {
            const k = mod._kb_subtile_pixel((b % 16) * BW + (p % 4) * SUB, Math.floor(b / 16) * BH + Math.floor(p / 4) * SUB);
            entries[b * 8 + p] = k < 0 ? -1 : Math.floor(k / (SUB * SUB));
        }
    return entries;
}
function sharedPlaces(entries) {
    const places = new Map();
    entries.forEach((e, i) => { if (e >= 0) (places.get(e) || places.set(e, []).get(e)).push(i); });
    return places;
}
// The sheet pixels that show the sub-tile pixel k (a _kb_subtile_pixel answer).
function placesOfPixel(places, k) {
    const off = k % (SUB * SUB), sx = off % SUB, sy = Math.floor(off / SUB);
    return (places.get(Math.floor(k / (SUB * SUB))) || []).map((i) => {
        const b = Math.floor(i / 8), p = i % 8;
        return [(b % 16) * BW + (p % 4) * SUB + sx, Math.floor(b / 16) * BH + Math.floor(p / 4) * SUB + sy];
    });
}

// Pixels of the sheet to new numbers as one change: targets [x, y, n]
// each, in sheet order, all worked out from the set before the change (an
// area's edit reads its pixels first). With edit-shared, each sub-tile
// pixel is written once, with the number of the last target that shows it:
// where two places of the same sub-tile would get different numbers, the
// later in sheet order wins. A place of that sub-tile whose number differs
// (an ordinary edit made it so) is noted before the shared write, so undo
// gives it back exactly. Every old number is read before anything is
// written. The change is recorded and drawn; the number of sheet pixels
// whose colour it changes is returned.
function setPixels(targets) {
    const changes = [];
    let count = 0;
    if (!editShared()) {
        for (const [x, y, n] of targets) {
            const old = mod._kb_pixel(x, y);
            if (old >= 0 && old !== n) changes.push([x, y, old, n, 0]);
        }
        count = changes.length;
    } else {
        const keys = targets.map(([x, y]) => mod._kb_subtile_pixel(x, y));
        const last = new Map();
        keys.forEach((k, i) => { if (k >= 0) last.set(k, i); });
        const places = last.size ? sharedPlaces(sharedTable()) : null;
        targets.forEach(([x, y, n], i) => {
            const k = keys[i], old = mod._kb_pixel(x, y);
            if (old < 0 || (k >= 0 && last.get(k) !== i)) return;
            if (k < 0) {
                if (old !== n) { changes.push([x, y, old, n, 0]); ++count; }
                return;
            }
            let changed = 0;
            for (const [px, py] of placesOfPixel(places, k)) {
                const o = mod._kb_pixel(px, py);
                if (o !== n) ++changed;
                if ((px !== x || py !== y) && o !== old) changes.push([px, py, o, n, 0]);
            }
            if (changed) { changes.push([x, y, old, n, 1]); count += changed; }
        });
    }
    for (const c of changes) putPixel(c, c[3]);
    if (changes.length) record({ kind: "pixels", pixels: changes });
    drawPixels(changes.map((c) => [c[0], c[1]]));
    return count;
}

function undo() {
    if (!opened || !undoStack.length) return;
    const change = undoStack.pop();
    guarded("undoing", () => replay(change, false));
    redoStack.push(change);
    dirty = undoStack.length !== savedDepth;
    setChanged("undo");
}

function redo() {
    if (!opened || !redoStack.length) return;
    const change = redoStack.pop();
    guarded("redoing", () => replay(change, true));
    undoStack.push(change);
    dirty = undoStack.length !== savedDepth;
    setChanged("redo");
}

// Kinds of change: pixels ([x, y, old, new] each), a colour (k, before,
// after), a whole state (numbers and palette before and after), and the
// module's own steps (a swap, a shared sub-tile's edit), replayed by
// their kind's function.
const replayers = {
    swap(change) {
        mod._kb_swap(change.a, change.b);
        drawAll();
    },
    pixels(change, forward) { applyPixels(change.pixels, forward ? 3 : 2); },
    colour(change, forward) {
        const v = forward ? change.after : change.before;
        mod._kb_set_colour(change.k, v[0], v[1], v[2]);
        drawAll();
        updatePalette();
    },
    state(change, forward) {
        setState(forward ? change.after : change.before);
        drawAll();
        updatePalette();
    },
};

function replay(change, forward) { replayers[change.kind](change, forward); }

// The whole editable state: every pixel's colour number and the palette.
function state() {
    const pal = [];
    for (let k = 0; k < 16; ++k) for (let c = 0; c < 3; ++c) pal.push(mod._kb_colour(k, c));
    return { numbers: output(mod._kb_numbers()), pal };
}

function setState(s) {
    withBytes([s.numbers], ([p]) => mod._kb_set_numbers(p));
    for (let k = 0; k < 16; ++k) mod._kb_set_colour(k, s.pal[3 * k], s.pal[3 * k + 1], s.pal[3 * k + 2]);
}
