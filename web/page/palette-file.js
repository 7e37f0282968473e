// The palette as a file of another editor. Owns: palette-import (a PAL,
// JASC-PAL or GIMP palette, or a BMP or PNG picture's colours; the module
// reads them) and palette-export with its format (palette-format). An
// import is one undo step, of the kind "palette".

function paletteNow() {
    const pal = [];
    for (let k = 0; k < 16; ++k) for (let c = 0; c < 3; ++c) pal.push(mod._kb_colour(k, c));
    return pal;
}

function setPalette(pal) {
    for (let k = 0; k < 16; ++k) mod._kb_set_colour(k, pal[3 * k], pal[3 * k + 1], pal[3 * k + 2]);
}

replayers.palette = (change, forward) => {
    setPalette(forward ? change.after : change.before);
    drawAll();
    updatePalette();
};

async function importPalette(file) {
    if (!opened) { setStatus("Error: open a set first."); return; }
    if (!editAllowed()) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    guarded("reading a palette", () => {
        const n = withString(file.name, (p) => withBytes([bytes], ([b]) => mod._kb_palette_read(p, b, bytes.length), [file.name]));
        if (n === null) return;
        if (!n) { setStatus(status().replace(/\n$/, "")); return; }
        const before = paletteNow(), after = before.slice();
        for (let k = 0; k < n; ++k) for (let c = 0; c < 3; ++c) after[3 * k + c] = mod._kb_palette_read_colour(k, c);
        const said = status().replace(/\n$/, "");
        if (after.some((v, i) => v !== before[i])) {
            setPalette(after);
            if (!record({ kind: "palette", before, after })) return;
            drawAll();
            updatePalette();
            setStatus(said);
        } else {
            setStatus(said + " The palette already had these colours.");
        }
    });
}

const paletteFormats = { pal: [0, ".pal", "application/octet-stream"], jasc: [1, ".jasc.pal", "text/plain"],
                         gpl: [2, ".gpl", "text/plain"] };

function exportPalette() {
    if (!opened) { setStatus("Error: open a set first."); return; }
    const [format, ending, type] = paletteFormats[$("palette-format").value];
    const stem = opened.names[2].replace(/\.[^.]*$/, "") || "palette";
    guarded("writing the palette", () => {
        const bytes = output(withString(stem, (n) => mod._kb_palette_file(format, n)));
        if (!bytes) { setStatus(status()); return; }
        download(stem + ending, bytes, type);
        setStatus("Handed " + stem + ending + " to the browser's downloads.");
    });
}

$("palette-import").addEventListener("change", (e) => {
    const file = e.target.files[0];
    e.target.value = "";
    if (file) importPalette(file);
});
$("palette-export").addEventListener("click", exportPalette);
