// The controls: the palette's buttons, the tools' buttons and keys, the
// zoom (its field, + and -, Ctrl+wheel), the grid, undo and redo, a
// colour's fields, and the start of the page.
for (let k = 0; k < 16; ++k) {
    const button = document.createElement("button");
    button.id = "colour-" + k;
    button.textContent = k === 0 ? "clear" : String(k);
    button.setAttribute("aria-pressed", "false");
    button.setAttribute("aria-label", k === 0 ? "colour 0, clear (transparent)" : "colour " + k);
    if (k === 0) button.classList.add("transparent");
    button.addEventListener("click", () => {
        colour = k;
        if (opened) updatePalette(); else button.classList.add("chosen");
    });
    $("palette").appendChild(button);
}

document.querySelectorAll("input[name=tool]").forEach((r) => r.addEventListener("change", () => chooseTool(r.value)));
$("open").addEventListener("change", (e) => { openFiles(Array.from(e.target.files)); e.target.value = ""; });
$("import").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (file) importPicture(file);
});
$("save").addEventListener("click", saveSet);
$("save-zip").addEventListener("click", saveZip);
$("open-in-place").addEventListener("click", openInPlace);
$("export-png").addEventListener("click", exportSheet);
$("grid").addEventListener("change", drawOverlay);
$("undo").addEventListener("click", undo);
$("redo").addEventListener("click", redo);

// A whole number from a field, or null: no sign, no point, no exponent.
function wholeNumber(text, low, high) {
    if (!/^[0-9]{1,3}$/.test(text.trim())) return null;
    const n = parseInt(text, 10);
    return n >= low && n <= high ? n : null;
}

// The zoom field always shows the zoom in use: a value that is not a whole
// number 1 to 16 is refused, and the field shows the zoom again.
$("zoom").addEventListener("change", () => {
    const z = wholeNumber($("zoom").value, 1, 16);
    if (z === null) {
        setStatus("Error: the zoom is a whole number from 1 to 16, not \"" + $("zoom").value + "\".");
        $("zoom").value = String(zoom());
        return;
    }
    const box = $("canvas-box").getBoundingClientRect();
    zoomAbout(z, box.left + box.width / 2, box.top + box.height / 2);
});

// The last place of the pointer over the sheet, for zooming about it.
let pointerAt = null;
sheet.addEventListener("pointermove", (e) => { pointerAt = [e.clientX, e.clientY]; });
sheet.addEventListener("pointerleave", () => { pointerAt = null; });
function zoomBy(step) {
    const box = $("canvas-box").getBoundingClientRect();
    const [x, y] = pointerAt || [box.left + box.width / 2, box.top + box.height / 2];
    zoomAbout(zoom() + step, x, y);
}
$("canvas-box").addEventListener("wheel", (e) => {
    if (!e.ctrlKey || !opened) return;
    e.preventDefault();
    pointerAt = [e.clientX, e.clientY];
    zoomBy(e.deltaY < 0 ? 1 : -1);
}, { passive: false });

const toolKeys = { b: "pencil", l: "line", u: "rect", g: "fill", i: "picker", m: "select" };
document.addEventListener("keydown", (e) => {
    const target = e.target;
    if (target && (target.tagName === "INPUT" && target.type !== "radio" && target.type !== "checkbox" ||
                   target.tagName === "SELECT" || target.tagName === "TEXTAREA" || target.isContentEditable))
        return;  // typing in a field
    const key = e.key.toLowerCase(), ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && key === "z" && !e.shiftKey) { e.preventDefault(); undo(); return; }
    if (ctrl && (key === "y" || (key === "z" && e.shiftKey))) { e.preventDefault(); redo(); return; }
    for (const handler of pageKeys) if (guarded("editing", () => handler(e))) { e.preventDefault(); return; }
    if (opened && tools[tool].key && guarded("editing", () => tools[tool].key(e))) { e.preventDefault(); return; }
    if (ctrl || e.altKey) return;
    if (toolKeys[key]) { chooseTool(toolKeys[key]); e.preventDefault(); }
    else if (opened && (e.key === "+" || e.key === "=")) { zoomBy(1); e.preventDefault(); }
    else if (opened && (e.key === "-" || e.key === "\u2212")) { zoomBy(-1); e.preventDefault(); }
});

// A colour's components: whole numbers 0 to 63, each refused with a
// message otherwise; the message goes once the values are good.
let colourMessage = false;
function colourFields() {
    const values = ["r", "g", "b"].map((c) => wholeNumber($("colour-" + c).value, 0, 63));
    const bad = values.findIndex((v) => v === null);
    if (bad >= 0) {
        setStatus("Error: " + "RGB"[bad] + " is a whole number from 0 to 63, not \"" + $("colour-" + "rgb"[bad]).value + "\".");
        colourMessage = true;
        return null;
    }
    if (colourMessage) { setStatus(""); colourMessage = false; }
    return values;
}
["r", "g", "b"].forEach((c) => $("colour-" + c).addEventListener("input", colourFields));
$("colour-set").addEventListener("click", () => {
    if (!opened || colour === 0 || !editAllowed()) return;
    const after = colourFields();
    if (!after) return;
    guarded("setting a colour", () => {
        const before = [0, 1, 2].map((c) => mod._kb_colour(colour, c));
        if (!mod._kb_set_colour(colour, after[0], after[1], after[2])) {
            setStatus("Error: a colour component is 0 to 63.");
            return;
        }
        if (!record({ kind: "colour", k: colour, before, after })) return;
        drawAll();
        updatePalette();
    });
});

// Swapping the block in the pane with another: their index entries trade
// places (the index file changes, nothing else). One undo step.
$("swap").addEventListener("click", () => {
    if (!opened) { setStatus("Error: open a set first."); return; }
    const other = wholeNumber($("swap-with").value, 0, 255);
    if (paneBlock < 0) { setStatus("Error: click a block first; it shows in the block pane."); return; }
    if (other === null) { setStatus("Error: swap with a block number from 0 to 255."); return; }
    if (other === paneBlock || !editAllowed()) return;
    guarded("swapping blocks", () => {
        if (!mod._kb_swap(paneBlock, other)) return;
        if (!record({ kind: "swap", a: paneBlock, b: other })) return;
        drawAll();
        setStatus("Swapped blocks " + paneBlock + " and " + other + ": their index entries trade places.");
    });
});

window.addEventListener("beforeunload", (e) => {
    if (dirty) { e.preventDefault(); e.returnValue = ""; }
});

setZoom(wholeNumber($("zoom").value, 1, 16) || 1);
updatePalette();
module().then(startPage).catch((e) => setStatus("Error: the page's WebAssembly could not start: " + e));
