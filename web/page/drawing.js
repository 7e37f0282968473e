// Drawing the sheet, its grid and highlights, and the palette. Owns: the
// sheet canvas, which holds the sheet at one canvas pixel a sheet pixel
// whatever the zoom (the browser scales it, pixelated, to 512 x zoom by
// 256 x zoom CSS pixels, so a zoom change redraws nothing), and the overlay
// above it: the grid as a CSS background, the outlined blocks as boxes.
const sheet = $("sheet");
const ctx = sheet.getContext("2d");
const image = new ImageData(W, H);  // the sheet on its checkerboard
const overlay = document.createElement("div");
overlay.id = "overlay";
overlay.setAttribute("aria-hidden", "true");
$("canvas-box").style.position = "relative";
$("canvas-box").appendChild(overlay);
let highlighted = [];  // the blocks outlined
let currentZoom = 1;

function checker(x, y) { return ((x >> 2) + (y >> 2)) & 1 ? 204 : 255; }

function zoom() { return currentZoom; }

// Sets the zoom (a whole number 1 to 16): only sizes change.
function setZoom(z) {
    currentZoom = z;
    sheet.style.width = W * z + "px";
    sheet.style.height = H * z + "px";
    sheet.dataset.zoom = String(z);
    overlay.style.width = W * z + "px";
    overlay.style.height = H * z + "px";
    drawOverlay();
}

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
    // While the original is shown, nothing of the edits reaches the sheet.
    if (showingOriginal()) { drawOriginal(); drawOverlay(); return; }
    fillImage(sheetRgba(), 0, 0, W, H);
    ctx.putImageData(image, 0, 0);
    drawOverlay();
    drawBlockPane();
}

// No set: the sheet blank, nothing outlined.
function blankSheet() {
    ctx.clearRect(0, 0, W, H);
    showBlock(-1);
    highlighted = [];
    marks.selection = null;
    drawOverlay();
}

// Only the pixels of an edit, in one rectangle: their colours from the
// module's set.
// (A shared sub-tile's edit shows in other blocks too: then the whole sheet.)
let sharedEdited = false;

function drawPixels(points) {
    if (showingOriginal()) { sharedEdited = false; return; }
    if (sharedEdited) {
        const started = performance.now();
        sharedEdited = false;
        if (!opened) return;  // a restore's replay: drawn once it is through
        drawAll();
        window.kolbrixTimings.shared.push(performance.now() - started);
        return;
    }
    if (!points.length) return;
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
    ctx.putImageData(image, 0, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (paneBlock >= 0 && points.some(([x, y]) => ((y / BH) | 0) * 16 + ((x / BW) | 0) === paneBlock)) drawBlockPane();
}

// The block pane: the block of the last click, enlarged (canvas "block",
// its number in data-block).
const pane = $("block");
const paneCtx = pane.getContext("2d");
let paneBlock = -1;

function showBlock(b) {
    paneBlock = b;
    pane.dataset.block = String(b);
    $("block-number").textContent = b >= 0 ? String(b) : "";
    drawBlockPane();
}

function drawBlockPane() {
    if (paneBlock < 0 || !opened) { paneCtx.clearRect(0, 0, BW, BH); return; }
    paneCtx.drawImage(sheet, (paneBlock % 16) * BW, Math.floor(paneBlock / 16) * BH, BW, BH, 0, 0, BW, BH);
}

// Boxes on the overlay, kept for reuse: the outlined blocks and the
// selection (marks.selection, in sheet pixels) and what is being pasted.
const marks = { selection: null };
const boxes = [];
// More boxes from other concerns: each a function giving [x, y, w, h, kind]s.
const overlayMarks = [];

function boxAt(i) {
    while (boxes.length <= i) {
        const b = document.createElement("div");
        b.className = "mark";
        overlay.appendChild(b);
        boxes.push(b);
    }
    return boxes[i];
}

function drawOverlay() {
    const z = zoom();
    overlay.classList.toggle("grid", $("grid").checked);
    overlay.style.setProperty("--z", String(z));
    let used = 0;
    const place = (x, y, w, h, kind) => {
        const b = boxAt(used++);
        b.style.cssText = "left:" + x * z + "px;top:" + y * z + "px;width:" + w * z + "px;height:" + h * z + "px";
        b.dataset.kind = kind;
        b.hidden = false;
    };
    for (const k of highlighted) place((k % 16) * BW, Math.floor(k / 16) * BH, BW, BH, "block");
    const s = marks.selection;
    if (s) place(s.x, s.y, s.w, s.h, "selection");
    for (const more of overlayMarks) for (const [x, y, w, h, kind] of more()) place(x, y, w, h, kind);
    for (let i = used; i < boxes.length; ++i) boxes[i].hidden = true;
}

// Black or white, whichever contrasts more with the colour rgb (by WCAG's
// relative luminance): one of them always reaches 4.5:1.
function labelColour(rgb) {
    const linear = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const l = 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
    return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#000" : "#fff";
}

// The palette's buttons: each named by its number and colour, the chosen
// one pressed; the colours no pixel of the set uses marked.
function updatePalette() {
    for (let k = 0; k < 16; ++k) {
        const button = $("colour-" + k);
        button.classList.toggle("chosen", k === colour);
        button.setAttribute("aria-pressed", String(k === colour));
        if (k === 0) { button.setAttribute("aria-label", "colour 0, clear (transparent)"); continue; }
        if (!opened) continue;
        const rgb = [0, 1, 2].map((c) => (mod._kb_colour(k, c) * 4) & 255);
        const hex = "#" + rgb.map((v) => v.toString(16).padStart(2, "0")).join("").toUpperCase();
        button.style.background = "rgb(" + rgb.join(",") + ")";
        button.style.color = labelColour(rgb);
        button.setAttribute("aria-label", "colour " + k + ", " + hex + (button.classList.contains("unused") ? ", unused" : ""));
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

// Marks the palette entries that no pixel of the set uses.
function updateUnused() {
    if (!opened) return;
    const p = mod._kb_numbers();
    const numbers = mod.HEAPU8.subarray(p, p + W * H);
    const used = new Array(16).fill(false);
    for (let i = 0; i < numbers.length; ++i) used[numbers[i]] = true;
    for (let k = 1; k < 16; ++k) $("colour-" + k).classList.toggle("unused", !used[k]);
    updatePalette();
}
onSetChange((why) => { if (why !== "save" && why !== "close") guarded("marking the unused colours", updateUnused); });

// A new zoom with the sheet pixel under (clientX, clientY) kept under it.
function zoomAbout(z, clientX, clientY) {
    z = Math.max(1, Math.min(16, z));
    const started = performance.now();
    const box = $("canvas-box");
    const rect = sheet.getBoundingClientRect();
    const old = zoom();
    const sx = (clientX - rect.left) / old, sy = (clientY - rect.top) / old;
    setZoom(z);
    $("zoom").value = String(z);
    box.scrollLeft += sx * (z - old);
    box.scrollTop += sy * (z - old);
    window.kolbrixTimings.zoom.push(performance.now() - started);
    timeToFrame(window.kolbrixTimings.zoomFrame, started);
}
