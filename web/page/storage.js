// Work that survives a reload, a closed tab or a crash of the browser.
// Owns: the copy of the open set in IndexedDB (database "kolbrix"): the
// files as they were opened, written once an open, and the undo history,
// written at most a fifth of a second after each change, so that the copy
// is never more than a second behind; restoring it when the page opens;
// the button that drops it.
const storage = (() => {
    let db = null, pending = null, filesWritten = false;

    function request(r) {
        return new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
    }
    async function database() {
        if (db) return db;
        const r = indexedDB.open("kolbrix", 1);
        r.onupgradeneeded = () => r.result.createObjectStore("work");
        db = await request(r);
        return db;
    }
    async function put(entries) {
        const d = await database();
        const t = d.transaction("work", "readwrite");
        for (const [key, value] of entries)
            if (value === undefined) t.objectStore("work").delete(key); else t.objectStore("work").put(value, key);
        await new Promise((resolve, reject) => { t.oncomplete = resolve; t.onerror = () => reject(t.error); t.onabort = () => reject(t.error); });
    }
    async function get(key) {
        const d = await database();
        return request(d.transaction("work").objectStore("work").get(key));
    }
    function history() {
        return { names: opened.names, undo: undoStack, redo: redoStack, dirty, savedDepth };
    }
    function write() {
        pending = null;
        const entries = [];
        if (!opened) {
            entries.push(["files", undefined], ["history", undefined]);
            filesWritten = false;
        } else {
            if (!filesWritten) entries.push(["files", openedFiles]);
            entries.push(["history", history()]);
            filesWritten = true;
        }
        put(entries).catch((e) => console.warn("kolbrix: the copy of the work could not be kept: " + e));
    }

    onSetChange((why) => {
        if (why === "open" || why === "close") filesWritten = false;
        if (why === "open" || why === "close") { write(); return; }  // at once: the files with their history
        if (!pending) pending = setTimeout(write, 200);
    });

    return {
        // The set kept when the page was last left, opened again with its
        // undo history; false when there is none.
        async restore() {
            const started = performance.now();
            let files = null, kept = null;
            try {
                [files, kept] = await Promise.all([get("files"), get("history")]);
            } catch (e) {
                console.warn("kolbrix: no kept work could be read: " + e);
                return false;
            }
            if (!files || !kept || opened) return false;
            if (openSet(files, kept) !== true) return false;
            filesWritten = true;
            const since = kept.savedDepth >= 0 ? Math.abs(kept.undo.length - kept.savedDepth) : kept.undo.length;
            const unsaved = kept.dirty ? Math.max(1, since) : 0;
            setStatus("Restored " + opened.names.join(", ") + " with " + unsaved + " unsaved edit" +
                      (unsaved === 1 ? "" : "s") + ".\n" + $("status").textContent);
            showDiscard();
            window.kolbrixTimings.restore.push(performance.now() - started);
            return true;
        },
        // Drops the kept copy (and the set restored from it).
        discard() {
            if (pending) { clearTimeout(pending); pending = null; }
            closeSet();
            blankSheet();
            setStatus("The kept set is dropped. Open the three files of a set (.idx, .raw, .pal).");
        },
    };
})();

function showDiscard() {
    if ($("discard")) return;
    const button = document.createElement("button");
    button.id = "discard";
    button.type = "button";
    button.textContent = "Discard the restored set";
    button.addEventListener("click", () => { button.remove(); storage.discard(); });
    $("status").before(button);
}
// Another set opened: the restored one is no longer there to discard.
onSetChange((why) => { if (why === "open" && $("discard")) $("discard").remove(); });

async function startPage() {
    await storage.restore();
}
