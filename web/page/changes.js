// What changed since the set was opened (or last saved). Owns: the toggles
// show-changes (the blocks whose pixels differ, outlined, and counted in
// the status) and show-original (the set as it was, shown in place of the
// edits; no tool draws while it is on), and the set as it was: found again
// after a restore by taking the kept history back to the save.
let originalShown = false;
let baseline = null;  // { numbers, pal, since: "opened" | "saved" }
let changedBlocks = [];

function showingOriginal() { return originalShown; }

// Whether an edit may start: none while the original is shown (the edits
// would be made where they cannot be seen). Says why when not.
function editAllowed() {
    if (!originalShown) return true;
    setStatus("The original is shown: turn show-original off to edit.");
    return false;
}

// A change recorded while the original is shown (a path that did not ask
// editAllowed first) is taken back, so nothing is edited unseen.
function refuseChange(change) {
    guarded("taking back an edit", () => replay(change, false));
    setStatus("The original is shown: turn show-original off to edit.");
}

// The state before the undo stack's changes from index `to` on, walked back
// from the state now.
function stateBefore(to) {
    const numbers = output(mod._kb_numbers());
    const pal = paletteNow();
    // A shared pixel's edit set every place that showed its sub-tile then:
    // the places as they are now, walked back over the swaps too.
    let entries = null, places = null;
    for (let i = undoStack.length - 1; i >= to; --i) {
        const change = undoStack[i];
        if (change.kind === "pixels") {
            for (let j = change.pixels.length - 1; j >= 0; --j) {
                const c = change.pixels[j];
                if (!c[4]) { numbers[c[1] * W + c[0]] = c[2]; continue; }
                entries = entries || sharedTable();
                places = places || sharedPlaces(entries);
                const sx = c[0] % SUB, sy = c[1] % SUB;
                const at = Math.floor(c[1] / BH) * 16 * 8 + Math.floor(c[0] / BW) * 8 + Math.floor((c[1] % BH) / SUB) * 4 +
                           Math.floor((c[0] % BW) / SUB);
                const k = entries[at] * SUB * SUB + sy * SUB + sx;
                for (const [px, py] of entries[at] < 0 ? [[c[0], c[1]]] : placesOfPixel(places, k)) numbers[py * W + px] = c[2];
            }
        } else if (change.kind === "state") {
            numbers.set(change.before.numbers);
            pal.splice(0, 48, ...change.before.pal);
        } else if (change.kind === "colour") {
            pal.splice(3 * change.k, 3, ...change.before);
        } else if (change.kind === "palette") {
            pal.splice(0, 48, ...change.before);
        } else if (change.kind === "swap") {
            const ax = (change.a % 16) * BW, ay = Math.floor(change.a / 16) * BH;
            const bx = (change.b % 16) * BW, by = Math.floor(change.b / 16) * BH;
            for (let y = 0; y < BH; ++y)
                for (let x = 0; x < BW; ++x) {
                    const i = (ay + y) * W + ax + x, k = (by + y) * W + bx + x;
                    const t = numbers[i]; numbers[i] = numbers[k]; numbers[k] = t;
                }
            if (entries) {
                for (let p = 0; p < 8; ++p) {
                    const t = entries[change.a * 8 + p]; entries[change.a * 8 + p] = entries[change.b * 8 + p]; entries[change.b * 8 + p] = t;
                }
                places = null;
            }
        }
    }
    return { numbers, pal };
}

function takeBaseline(why) {
    if (why === "close" || !opened) { baseline = null; return; }
    if (why === "save") { baseline = Object.assign(stateBefore(undoStack.length), { since: "saved" }); return; }
    // Opened (or restored with its history): back to the save where the
    // history reaches it, else to the open.
    const saved = savedDepth >= 0 && savedDepth <= undoStack.length && savedDepth > 0;
    baseline = Object.assign(stateBefore(saved ? savedDepth : 0), { since: saved ? "saved" : "opened" });
}

function findChanges() {
    changedBlocks = [];
    if (!baseline) return;
    const p = mod._kb_numbers();
    const now = mod.HEAPU8.subarray(p, p + W * H);
    for (let b = 0; b < 256; ++b) {
        const x0 = (b % 16) * BW, y0 = Math.floor(b / 16) * BH;
        search: for (let y = y0; y < y0 + BH; ++y)
            for (let i = y * W + x0; i < y * W + x0 + BW; ++i)
                if (now[i] !== baseline.numbers[i]) { changedBlocks.push(b); break search; }
    }
}

function changesText() {
    const n = changedBlocks.length;
    return (n ? "Changed blocks: " + n + " of 256" : "No block changed") + " since the set was " +
           (baseline && baseline.since === "saved" ? "last saved" : "opened") + (n ? ": " + changedBlocks.join(", ") : "") + ".";
}

let changesSaid = false;  // the status holds the count (and so is kept up to date)
function showChanges(say) {
    if (!$("show-changes").checked || !opened) { changedBlocks = []; drawOverlay(); return; }
    guarded("finding the changes", findChanges);
    drawOverlay();
    if (say || (changesSaid && /^(Changed blocks|No block changed)/.test($("status").textContent))) {
        setStatus(changesText());
        changesSaid = true;
    }
}

overlayMarks.push(() => ($("show-changes").checked ? changedBlocks.map((b) => [(b % 16) * BW, Math.floor(b / 16) * BH, BW, BH, "changed"]) : []));

// The set as it was, drawn on the sheet in the place of the edits.
function drawOriginal() {
    if (!baseline) return;
    const rgba = new Uint8Array(W * H * 4);
    for (let i = 0; i < W * H; ++i) {
        const n = baseline.numbers[i];
        if (!n) continue;
        for (let c = 0; c < 3; ++c) rgba[4 * i + c] = (baseline.pal[3 * n + c] * 4) & 255;
        rgba[4 * i + 3] = 255;
    }
    fillImage(rgba, 0, 0, W, H);
    ctx.putImageData(image, 0, 0);
    drawBlockPane();
}

function setOriginalShown(on) {
    originalShown = on && !!opened;
    $("show-original").checked = originalShown;
    sheet.classList.toggle("original", originalShown);
    if (originalShown) {
        if (held) cancelHeld();
        dropKeyCorner();
        guarded("showing the original", drawOriginal);
        setStatus("Showing the set as it was " + (baseline && baseline.since === "saved" ? "last saved" : "opened") +
                  "; nothing can be drawn until show-original is off.");
    } else if (opened) {
        guarded("drawing the sheet", drawAll);
        setStatus("Showing the edits again.");
    }
}

onSetChange((why) => {
    if (why === "open" || why === "close" || why === "save") guarded("keeping the set as it was", () => takeBaseline(why));
    if (why === "open" || why === "close") { changesSaid = false; if (originalShown) setOriginalShown(false); }
    showChanges(false);
    if (originalShown) guarded("showing the original", drawOriginal);
});

$("show-changes").addEventListener("change", () => showChanges(true));
$("show-original").addEventListener("change", () => setOriginalShown($("show-original").checked));
