// Any bytes as tiles, to find graphics that no listed stream holds. Owns:
// the panel that view-bytes opens: the canvas bytes-view (16 sub-tiles of
// the RAW file's layout a row, decoded by the module's sub-tile decoder, in
// the set's palette or grey levels), the source (bytes-source: a file of
// the set, the container, or one of its streams unpacked), the offset
// (bytes-at), the keys that step it, the offset under the pointer, and
// bytes-use-as-raw, which proposes the container's plain bytes from there
// as the RAW file's data block.
const bytesRows = 32;          // sub-tile rows a screen
const bytesScreen = 16 * bytesRows * 32;
let bytesAt = 0, bytesSize = 0, bytesSource = null;  // bytesSource: the value of the chosen option
const bytesCanvas = $("bytes-view");
const bytesCtx = bytesCanvas.getContext("2d");
bytesCanvas.width = 128;
bytesCanvas.height = 8 * bytesRows;
window.kolbrixTimings.bytesStep = [];

// The sources there are now: "file:i" for the set's files, "container",
// "stream:offset" for each listed stream.
function bytesSources() {
    const list = [];
    if (opened && openedFiles) openedFiles.forEach((f, i) => list.push(["file:" + i, f.name + " (" + f.bytes.length + " bytes)"]));
    if (listedName) {
        list.push(["container", listedName + " (the whole file)"]);
        for (const row of $("streams").tBodies[0].rows) {
            const at = row.cells[0].textContent;
            list.push(["stream:" + at, listedName + " stream at " + at + ", unpacked (" + row.cells[2].textContent + " bytes)"]);
        }
    }
    return list;
}

function refreshBytesSources() {
    const select = $("bytes-source");
    const list = bytesSources();
    const before = select.value;
    select.textContent = "";
    for (const [value, text] of list) select.add(new Option(text, value));
    if (list.some(([value]) => value === before)) select.value = before;
    if (!$("bytes-panel").hidden && select.value !== bytesSource) chooseBytesSource();
    else if (!list.length) { bytesSource = null; bytesSize = 0; drawBytes(); }
}

function chooseBytesSource() {
    const value = $("bytes-source").value;
    if (!value) { bytesSource = null; bytesSize = 0; drawBytes(); return; }
    guarded("reading the bytes to show", () => {
        let size;
        if (value.startsWith("file:")) {
            const f = openedFiles[Number(value.slice(5))];
            size = withBytes([f.bytes], ([p]) => mod._kb_view_source(0, p, f.bytes.length, 0), [f.name]);
        } else if (value === "container") {
            size = mod._kb_view_source(1, 0, 0, 0);
        } else {
            size = mod._kb_view_source(2, 0, 0, parseInt(value.slice(9), 16));
        }
        if (size < 0) { setStatus(status()); return; }
        bytesSource = value;
        bytesSize = size;
        bytesAt = Math.min(bytesAt, Math.max(0, size - 1));
        drawBytes();
    });
}

function drawBytes() {
    const started = performance.now();
    if (bytesSource === null) {
        bytesCtx.clearRect(0, 0, bytesCanvas.width, bytesCanvas.height);
        $("bytes-where").textContent = "Nothing to show: open a set or a container.";
        return;
    }
    const p = mod._kb_view_tiles(bytesAt, bytesRows);
    if (!p) return;
    const rgba = new Uint8ClampedArray(mod.HEAPU8.buffer, p, 128 * 8 * bytesRows * 4).slice();
    bytesCtx.putImageData(new ImageData(rgba, 128, 8 * bytesRows), 0, 0);
    $("bytes-at").value = "0x" + bytesAt.toString(16).toUpperCase();
    bytesCanvas.dataset.at = String(bytesAt);
    $("bytes-where").textContent = "0x" + bytesAt.toString(16).toUpperCase() + " to 0x" +
        Math.min(bytesSize, bytesAt + bytesScreen).toString(16).toUpperCase() + " of " + bytesSize + " bytes";
    window.kolbrixTimings.bytesStep.push(performance.now() - started);
}

function bytesGo(at) {
    bytesAt = Math.max(0, Math.min(Math.max(0, bytesSize - 1), at));
    guarded("showing the bytes", drawBytes);
}

$("view-bytes").addEventListener("click", async () => {
    const panel = $("bytes-panel");
    panel.hidden = !panel.hidden;
    $("view-bytes").setAttribute("aria-expanded", String(!panel.hidden));
    if (panel.hidden) return;
    await module();
    refreshBytesSources();
    chooseBytesSource();
});
$("bytes-source").addEventListener("change", () => { bytesAt = 0; chooseBytesSource(); });
$("bytes-at").addEventListener("change", () => {
    const at = placeOf($("bytes-at").value);
    if (at === null) {
        setStatus("Error: the offset is hex with 0x or decimal, not \"" + $("bytes-at").value + "\".");
        $("bytes-at").value = "0x" + bytesAt.toString(16).toUpperCase();
        return;
    }
    bytesGo(at);
});
// Left and right a byte, up and down a row of a sub-tile's bytes (4);
// with Shift a sub-tile (32) and a row of sub-tiles (512); Page Up and Page
// Down a screen; Home and End the ends.
bytesCanvas.addEventListener("keydown", (e) => {
    const steps = { ArrowLeft: [-1, -32], ArrowRight: [1, 32], ArrowUp: [-4, -512], ArrowDown: [4, 512],
                    PageUp: [-bytesScreen, -bytesScreen], PageDown: [bytesScreen, bytesScreen] };
    if (steps[e.key]) bytesGo(bytesAt + steps[e.key][e.shiftKey ? 1 : 0]);
    else if (e.key === "Home") bytesGo(0);
    else if (e.key === "End") bytesGo(Math.max(0, bytesSize - bytesScreen));
    else return;
    e.preventDefault();
    e.stopPropagation();
});
bytesCanvas.addEventListener("pointermove", (e) => {
    if (bytesSource === null) return;
    const r = bytesCanvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * 16 / r.width), y = Math.floor((e.clientY - r.top) * bytesRows / r.height);
    if (x < 0 || y < 0 || x >= 16 || y >= bytesRows) return;
    const at = bytesAt + 32 * (16 * y + x);
    $("bytes-pointer").textContent = at < bytesSize ? "The sub-tile under the pointer starts at 0x" +
        at.toString(16).toUpperCase() + " (" + at + ")." : "";
});

// The container's bytes from the offset shown as the RAW file's data
// block: the RAW part proposed plain, its 118-byte header just before, as
// long as the decoder can ever read (or to the container's end).
$("bytes-use-as-raw").addEventListener("click", () => {
    if (bytesSource !== "container") {
        setStatus("Error: show the container itself (not a stream or a file of the set) to take its plain bytes as the RAW file.");
        return;
    }
    if (bytesAt < 118) {
        setStatus("Error: the RAW file's 118-byte header must fit before the offset; 0x" + bytesAt.toString(16).toUpperCase() +
                  " is " + bytesAt + " bytes from the start.");
        return;
    }
    const at = bytesAt - 118, length = Math.min(118 + 1799 * 32, bytesSize - at);
    $("container-raw").value = "plain";
    $("container-raw-at").value = "0x" + at.toString(16).toUpperCase();
    $("container-raw-length").value = String(length);
    setStatus("Proposed the RAW part: plain at 0x" + at.toString(16).toUpperCase() + ", " + length +
              " bytes (its data block from 0x" + bytesAt.toString(16).toUpperCase() + "). Open the set takes it.");
});

onSetChange((why) => {
    if (why === "open" || why === "close" || why === "colour" || why === "undo" || why === "redo" || why === "edit")
        if (!$("bytes-panel").hidden) refreshBytesSources();
    if (!$("bytes-panel").hidden && bytesSource !== null) guarded("showing the bytes", drawBytes);  // the palette may have changed
});
new MutationObserver(refreshBytesSources).observe($("streams").tBodies[0], { childList: true });
