// The selection: a rectangle dragged with the tool; Ctrl+C copies it,
// Ctrl+X copies it and makes it transparent, Ctrl+V pastes the copy with
// its top-left corner at the pixel under the pointer (its transparent
// pixels pasted as transparent; the pasted pixels become the selection),
// a drag inside the selection moves it, Escape drops it. A copy goes to the
// system clipboard too, as a PNG; a paste takes the newest copy, and a
// picture from the system clipboard is pasted the same way when every
// colour it has is one of the set's. Each cut, paste and move is one undo
// step.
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
        const targets = [];
        for (let y = 0; y < copy.h; ++y)
            for (let x = 0; x < copy.w; ++x)
                if (x0 + x < W && y0 + y < H) targets.push([x0 + x, y0 + y, copy.numbers[y * copy.w + x]]);
        setPixels(targets);
        select({ x: x0, y: y0, w: Math.min(copy.w, W - x0), h: Math.min(copy.h, H - y0) });
    }
    function pastePoint() { return pointer || (selection() ? [selection().x, selection().y] : [0, 0]); }

    // A picture from the system clipboard: its pixels as the set's colour
    // numbers, or the first colour that is none of them.
    async function pictureOf(blob) {
        const bitmap = await createImageBitmap(blob);
        const canvas = document.createElement("canvas");
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        const c2 = canvas.getContext("2d");
        c2.drawImage(bitmap, 0, 0);
        return { width: bitmap.width, height: bitmap.height, rgba: c2.getImageData(0, 0, bitmap.width, bitmap.height).data };
    }
    function pastePicture(bitmap) {
        if (!editAllowed()) return;
        const rgba = bitmap.rgba;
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
        pasteNewest(item.getAsFile()).catch((e) => setStatus("Error: the pasted picture could not be read: " + e + "."));
    });

    // The system clipboard: a copy here is put there too, as a PNG in the
    // set's colours (colour 0 transparent), for other programs. A paste
    // takes the newest copy: this page's own, unless the system clipboard
    // holds another picture than the one put there last. Where that put
    // was refused, the picture there is older than this page's copy unless
    // the page lost the focus since (a copy in another program).
    let systemPut = null;       // { width, height, rgba } put on the system clipboard with the last copy
    let putRefused = false;     // the last copy could not be put there
    let awaySinceCopy = false;  // the page lost the focus after the last copy
    let putting = false;        // the last copy is on its way there
    window.addEventListener("blur", () => { awaySinceCopy = true; });

    function copyPicture(copy) {
        const rgba = new Uint8ClampedArray(copy.w * copy.h * 4);
        const shown = [];
        for (let k = 0; k < 16; ++k) shown.push([0, 1, 2].map((c) => (mod._kb_colour(k, c) * 4) & 255));
        for (let i = 0; i < copy.w * copy.h; ++i) {
            const n = copy.numbers[i];
            if (!n) continue;
            rgba.set(shown[n], 4 * i);
            rgba[4 * i + 3] = 255;
        }
        return { width: copy.w, height: copy.h, rgba };
    }
    function samePicture(a, b) {
        if (!a || !b || a.width !== b.width || a.height !== b.height) return false;
        for (let i = 0; i < a.rgba.length; i += 4) {
            if (a.rgba[i + 3] === 0 && b.rgba[i + 3] === 0) continue;
            if (a.rgba[i] !== b.rgba[i] || a.rgba[i + 1] !== b.rgba[i + 1] || a.rgba[i + 2] !== b.rgba[i + 2] ||
                a.rgba[i + 3] !== b.rgba[i + 3]) return false;
        }
        return true;
    }
    async function putOnSystemClipboard(copy) {
        const picture = copyPicture(copy);
        systemPut = null;
        putRefused = false;
        awaySinceCopy = false;
        const what = "Copied " + copy.w + " x " + copy.h + " pixels";
        putting = true;
        try {
            if (!navigator.clipboard || !navigator.clipboard.write || typeof ClipboardItem === "undefined")
                throw new Error("this browser has no clipboard for pictures");
            const canvas = document.createElement("canvas");
            canvas.width = copy.w;
            canvas.height = copy.h;
            canvas.getContext("2d").putImageData(new ImageData(picture.rgba, copy.w, copy.h), 0, 0);
            const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
            await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
            systemPut = picture;
            setStatus(what + ", here and on the system clipboard as a PNG in the set's colours.");
        } catch (e) {
            putRefused = true;
            setStatus(what + " here; the system clipboard refused the picture (" + (e && e.message ? e.message : e) +
                      "), so only this page can paste it.");
        } finally {
            putting = false;
        }
    }
    // Pastes the newest copy, given the system clipboard's picture (a blob,
    // or null when it holds none or cannot be read).
    async function pasteNewest(blob, at) {
        const stillPutting = putting;  // what the clipboard held was read before this page's copy reached it
        const picture = blob ? await pictureOf(blob) : null;
        const ours = clipboard && (!picture || stillPutting || samePicture(picture, systemPut) || (putRefused && !awaySinceCopy));
        if (ours) { pasteOwn(at); return; }
        if (picture) { if (at) pointer = at; pastePicture(picture); return; }
        pasteOwn(at);
    }
    // The system clipboard's picture read through the Clipboard API (for
    // the paste button, which has no paste event): null when it holds none
    // or the browser refuses.
    // Without the permission yet, the browser would ask first: not worth a
    // question when nothing newer than this page's copy can be there (the
    // page has kept the focus since it).
    async function systemPicture() {
        try {
            if (!navigator.clipboard || !navigator.clipboard.read) return null;
            let state = "prompt";
            try { state = (await navigator.permissions.query({ name: "clipboard-read" })).state; } catch (e) { /* not known here */ }
            if (state === "denied" || (state !== "granted" && clipboard && !awaySinceCopy)) return null;
            for (const item of await navigator.clipboard.read()) {
                const type = item.types.find((t) => t.startsWith("image/"));
                if (type) return await item.getType(type);
            }
        } catch (e) {
            return null;
        }
        return null;
    }
    sheet.addEventListener("pointermove", (event) => { pointer = sheetPoint(event, false) || pointer; });
    sheet.addEventListener("pointerdown", (event) => { pointer = sheetPoint(event, false) || pointer; });

    function copy(cut) {
        if (!selection()) { setStatus("Error: select pixels first."); return; }
        if (cut && !editAllowed()) return;
        clipboard = numbersOf(selection());
        putOnSystemClipboard(clipboard);
        if (cut) {
            const s = selection();
            pasteAt({ w: s.w, h: s.h, numbers: new Uint8Array(s.w * s.h) }, s.x, s.y);
        }
    }
    function pasteOwn(at) {
        if (!clipboard) { setStatus("Error: copy pixels first."); return; }
        if (!editAllowed()) return;
        const [x, y] = at || pastePoint();
        guarded("pasting", () => pasteAt(clipboard, x, y));
        setStatus("Pasted the copy of " + clipboard.w + " x " + clipboard.h + " pixels at (" + x + ", " + y + ").");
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
        paste(at) {
            const place = at || pastePoint();
            systemPicture().then((blob) => pasteNewest(blob, place))
                .catch((e) => setStatus("Error: the pasted picture could not be read: " + e + "."));
        },
        // The place a paste goes to, from the keys' cursor.
        aim(point) { pointer = point; },
    };
})());
