// The selection: a rectangle dragged with the tool; Ctrl+C copies it,
// Ctrl+X copies it and makes it transparent, Ctrl+V pastes the copy with
// its top-left corner at the pixel under the pointer (its transparent
// pixels pasted as transparent; the pasted pixels become the selection),
// a drag inside the selection moves it, Escape drops it. A picture pasted
// from the system clipboard is pasted the same way when every colour it
// has is one of the set's. Each cut, paste and move is one undo step.
registerTool("select", (() => {
    let start = null, moving = null, clipboard = null, pointer = null;
    const preview = new Preview();

    function selection() { return marks.selection; }
    function select(s) { marks.selection = s; drawOverlay(); }
    function inside(s, p) { return s && p[0] >= s.x && p[1] >= s.y && p[0] < s.x + s.w && p[1] < s.y + s.h; }
    function spanned(a, b) {
        const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
        return { x, y, w: Math.abs(a[0] - b[0]) + 1, h: Math.abs(a[1] - b[1]) + 1 };
    }
    function numbersOf(s) {
        const numbers = new Uint8Array(s.w * s.h);
        for (let y = 0; y < s.h; ++y)
            for (let x = 0; x < s.w; ++x) numbers[y * s.w + x] = mod._kb_pixel(s.x + x, s.y + y);
        return { w: s.w, h: s.h, numbers };
    }
    // Puts copied numbers at (x0, y0), as one change.
    function pasteAt(copy, x0, y0) {
        const changes = [];
        for (let y = 0; y < copy.h; ++y)
            for (let x = 0; x < copy.w; ++x)
                if (x0 + x < W && y0 + y < H) setPixel(x0 + x, y0 + y, copy.numbers[y * copy.w + x], changes);
        if (changes.length) record({ kind: "pixels", pixels: changes });
        drawPixels(changes.map((c) => [c[0], c[1]]));
        select({ x: x0, y: y0, w: Math.min(copy.w, W - x0), h: Math.min(copy.h, H - y0) });
    }
    function pastePoint() { return pointer || (selection() ? [selection().x, selection().y] : [0, 0]); }

    // A picture from the system clipboard: its pixels as the set's colour
    // numbers, or the first colour that is none of them.
    async function pasteImage(blob) {
        const bitmap = await createImageBitmap(blob);
        const canvas = document.createElement("canvas");
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const c2 = canvas.getContext("2d");
        c2.drawImage(bitmap, 0, 0);
        const rgba = c2.getImageData(0, 0, bitmap.width, bitmap.height).data;
        const set = [];
        for (let k = 1; k < 16; ++k) set.push([k, [0, 1, 2].map((c) => (mod._kb_colour(k, c) * 4) & 255)]);
        const numbers = new Uint8Array(bitmap.width * bitmap.height);
        for (let i = 0; i < numbers.length; ++i) {
            if (rgba[4 * i + 3] === 0) continue;
            const found = set.find(([, c]) => c[0] === rgba[4 * i] && c[1] === rgba[4 * i + 1] && c[2] === rgba[4 * i + 2]);
            if (!found || rgba[4 * i + 3] !== 255) {
                const hex = "#" + [0, 1, 2].map((c) => rgba[4 * i + c].toString(16).padStart(2, "0")).join("").toUpperCase();
                setStatus("Error: the pasted picture's pixel (" + (i % bitmap.width) + ", " + Math.floor(i / bitmap.width) +
                          ") has colour " + hex + (rgba[4 * i + 3] !== 255 ? " (partly transparent)" : "") +
                          ", which is none of the set's colours 1 to 15; nothing pasted.");
                return;
            }
            numbers[i] = found[0];
        }
        const [x, y] = pastePoint();
        guarded("pasting", () => pasteAt({ w: bitmap.width, h: bitmap.height, numbers }, x, y));
        setStatus("Pasted a picture of " + bitmap.width + " x " + bitmap.height + " pixels at (" + x + ", " + y + ").");
    }
    // Ctrl+V: a picture in the system clipboard comes with the paste event
    // that follows the key; without one (or without that event) the copy
    // made here is pasted.
    let pastePending = false;
    document.addEventListener("paste", (event) => {
        if (!opened || tool !== "select" || !event.clipboardData) return;
        const item = [...event.clipboardData.items].find((i) => i.kind === "file" && i.type.startsWith("image/"));
        if (!item) return;
        event.preventDefault();
        pastePending = false;
        pasteImage(item.getAsFile()).catch((e) => setStatus("Error: the pasted picture could not be read: " + e + "."));
    });
    sheet.addEventListener("pointermove", (event) => { pointer = sheetPoint(event, false) || pointer; });
    sheet.addEventListener("pointerdown", (event) => { pointer = sheetPoint(event, false) || pointer; });

    function copy(cut) {
        if (!selection()) { setStatus("Error: select pixels first."); return; }
        clipboard = numbersOf(selection());
        if (cut) {
            const s = selection();
            pasteAt({ w: s.w, h: s.h, numbers: new Uint8Array(s.w * s.h) }, s.x, s.y);
        }
    }
    function pasteOwn(at) {
        if (!clipboard) { setStatus("Error: copy pixels first."); return; }
        const [x, y] = at || pastePoint();
        guarded("pasting", () => pasteAt(clipboard, x, y));
    }

    return {
        chosen() { drawOverlay(); },
        down(point, event) {
            if (!event.keyboard && inside(selection(), point)) {
                const s = selection();
                moving = { from: point, copy: numbersOf(s), origin: { x: s.x, y: s.y } };
                return;
            }
            start = point;
            select(spanned(point, point));
        },
        move(point) {
            if (start) select(spanned(start, point));
            if (moving) {
                const dx = point[0] - moving.from[0], dy = point[1] - moving.from[1];
                const { copy, origin } = moving;
                preview.show((put) => {
                    for (let y = 0; y < copy.h; ++y) for (let x = 0; x < copy.w; ++x) put(origin.x + x, origin.y + y, 0);
                    for (let y = 0; y < copy.h; ++y)
                        for (let x = 0; x < copy.w; ++x) put(origin.x + dx + x, origin.y + dy + y, copy.numbers[y * copy.w + x]);
                });
                select({ x: origin.x + dx, y: origin.y + dy, w: copy.w, h: copy.h });
            }
        },
        up(point) {
            if (moving) { this.move(point); preview.commit(); }
            // A click that spans nothing drops the selection: the block
            // clicked is then what the flips act on.
            if (start && point && start[0] === point[0] && start[1] === point[1]) select(null);
            start = null;
            moving = null;
        },
        cancel() { preview.clear(); start = null; moving = null; },
        key(event) {
            const key = event.key.toLowerCase(), ctrl = event.ctrlKey || event.metaKey;
            if (key === "escape" && selection()) { select(null); return true; }
            if (!ctrl) return false;
            if ((key === "c" || key === "x") && selection()) {
                copy(key === "x");
                return true;
            }
            if (key === "v") {
                pastePending = true;
                setTimeout(() => {
                    if (!pastePending || !clipboard) return;
                    pastePending = false;
                    pasteOwn();
                }, 0);
                return false;  // the browser's paste event goes on
            }
            return false;
        },
        // The buttons copy, cut and paste (for touch): as the keys; a paste
        // at the last place touched or pointed at.
        copy() { copy(false); },
        cut() { copy(true); },
        paste(at) { pasteOwn(at); },
        // The place a paste goes to, from the keys' cursor.
        aim(point) { pointer = point; },
    };
})());
