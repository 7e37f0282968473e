// Work that survives a reload, a closed tab or a crash of the browser.
// Owns: the tab's record in IndexedDB (database "kolbrix"), and only its
// own: the record's key, kept in sessionStorage so that a reload of the tab
// finds it again, and held as a Web Lock while the tab is open; the files
// as they were opened (with the container they came from, and the handles
// of files opened in place) and their digest, written once an open; the
// undo history, one entry a change, so that an edit writes only what it
// adds, a fifth of a second after a change and at once when the page is
// left or hidden; restoring the record on a reload, only onto the files
// whose digest it was written with; the list of kept records for a new
// tab; dropping old records; the button that drops the tab's record.
const storage = (() => {
    const KEEP_DAYS = 30, KEEP_MOST = 20, LOCK = "kolbrix-record-", TAB_KEY = "kolbrix-record";
    const stores = ["records", "files", "changes"];
    let db = null, key = null, release = null, pending = null, restoring = false, changedAt = 0;
    let holding = null;  // the key whose lock this tab holds
    // What the record holds: the files object written and the changes of
    // each stack (the objects themselves, to tell what is new).
    let written = null;
    window.kolbrixTimings.keep = [];

    function request(r) {
        return new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
    }
    function finished(t) {
        return new Promise((resolve, reject) => { t.oncomplete = resolve; t.onerror = () => reject(t.error); t.onabort = () => reject(t.error); });
    }
    // A record's changes: [key, 0, i] for the undo stack's, [key, 1, i] for
    // the redo stack's, in order.
    function changesOf(k, which) {
        return which === undefined ? IDBKeyRange.bound([k, 0, 0], [k, 1, Infinity])
                                   : IDBKeyRange.bound([k, which, 0], [k, which, Infinity]);
    }
    function newKey() {
        return Date.now().toString(36) + "-" + Math.random().toString(36).slice(2, 10);
    }

    // A digest of the files (and the container they came from): two 32-bit
    // lanes over the bytes as words, with the names and lengths. It tells
    // one set from another; nobody is trusted less for it.
    function digestOf(set, container) {
        let a = 0x811C9DC5, b = 0x1B873593;
        const mix = (w) => {
            a = Math.imul(a ^ w, 0x01000193);
            b = Math.imul((b ^ w) << 13 | (b ^ w) >>> 19, 0x85EBCA77) + 0x7F4A7C15 | 0;
        };
        const text = (t) => { for (let i = 0; i < t.length; ++i) mix(t.charCodeAt(i)); mix(t.length); };
        const bytes = (u) => {
            const n = u.length >> 2;
            const words = u.byteOffset % 4 === 0 ? new Uint32Array(u.buffer, u.byteOffset, n)
                                                 : new Uint32Array(u.slice(0, 4 * n).buffer);
            for (let i = 0; i < n; ++i) mix(words[i]);
            for (let i = 4 * n; i < u.length; ++i) mix(u[i] | 0x100);
            mix(u.length);
        };
        for (const f of set) { text(f.name); bytes(f.bytes); }
        if (container) {
            text(container.name);
            bytes(container.bytes);
            for (const p of container.parts) { mix(p.kind); mix(p.at); mix(p.length); }
            if (Number.isInteger(container.key)) mix(container.key);
        }
        return (a >>> 0).toString(16).padStart(8, "0") + (b >>> 0).toString(16).padStart(8, "0");
    }

    async function database() {
        if (db) return db;
        const r = indexedDB.open("kolbrix", 2);
        r.onupgradeneeded = () => {
            const d = r.result, t = r.transaction;
            for (const name of stores) if (!d.objectStoreNames.contains(name)) d.createObjectStore(name);
            if (!d.objectStoreNames.contains("work")) return;
            // The one copy of earlier pages, for the whole origin: a record
            // of its own, which no tab owns.
            const work = t.objectStore("work");
            const files = work.get("files"), history = work.get("history");
            history.onsuccess = () => {
                const set = files.result, kept = history.result;
                if (set && kept && kept.names && kept.names.join() === set.map((f) => f.name).join()) {
                    const k = newKey(), digest = digestOf(set, null);
                    t.objectStore("files").put({ set, container: null, digest }, k);
                    kept.undo.forEach((c, i) => t.objectStore("changes").put(c, [k, 0, i]));
                    kept.redo.forEach((c, i) => t.objectStore("changes").put(c, [k, 1, i]));
                    const unsaved = !kept.dirty ? 0 : Math.max(1, kept.savedDepth >= 0
                        ? Math.abs(kept.undo.length - kept.savedDepth) : kept.undo.length);
                    t.objectStore("records").put({ key: k, title: set.map((f) => f.name).join(", "), unsaved,
                        undo: kept.undo.length, redo: kept.redo.length, dirty: kept.dirty,
                        savedDepth: kept.savedDepth, changed: Date.now(), digest }, k);
                }
                d.deleteObjectStore("work");
            };
        };
        r.onblocked = () => console.warn("kolbrix: a tab with an older page holds the kept work; close it");
        db = await request(r);
        db.onversionchange = () => { db.close(); db = null; };
        return db;
    }

    // The tab's lock on a record: held until the tab goes (or takes another
    // record). wait: how long to wait for it (a reload's page may start
    // before the one it replaces has let go), else not at all.
    async function lock(k, wait) {
        if (!navigator.locks) {
            // No Web Locks: the record is this tab's unless another answers
            // the roll call with it (a duplicated tab copies sessionStorage).
            if ((await rollCall()).has(k)) return false;
            holding = k;
            return true;
        }
        return new Promise((resolve) => {
            const control = new AbortController();
            if (wait) setTimeout(() => control.abort(), wait);
            const options = wait ? { signal: control.signal } : { ifAvailable: true };
            navigator.locks.request(LOCK + k, options, (held) => {
                if (!held) { resolve(false); return undefined; }
                holding = k;
                resolve(true);
                return new Promise((done) => { release = done; });
            }).catch(() => resolve(false));
        });
    }
    // The keys of records that other open tabs hold: their locks, or where
    // the browser has no Web Locks, the answers to a roll call.
    const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel("kolbrix-tabs") : null;
    let answers = null;
    if (channel) channel.onmessage = (e) => {
        if (e.data === "who" && key && opened) channel.postMessage({ here: key });
        else if (e.data && e.data.here && answers) answers.add(e.data.here);
    };
    async function rollCall() {
        if (!channel) return new Set();
        answers = answers || new Set();
        channel.postMessage("who");
        await new Promise((done) => setTimeout(done, 150));
        const got = answers;
        answers = null;
        return got;
    }
    async function heldElsewhere() {
        let keys;
        if (navigator.locks) {
            const state = await navigator.locks.query();
            keys = state.held.map((l) => l.name).filter((n) => n.startsWith(LOCK)).map((n) => n.slice(LOCK.length));
        } else {
            keys = Array.from(await rollCall());
        }
        return new Set(keys.filter((k) => k !== key));
    }

    // This tab's record from now on: k, held, and found again by a reload.
    function letGo() {
        if (release) release();
        release = null;
        holding = null;
    }
    async function own(k, wait) {
        if (holding === k) { key = k; return true; }
        letGo();
        key = k;
        try {
            sessionStorage.setItem(TAB_KEY, k);
        } catch (e) {  // storage refused: a reload will not find the record, a new tab will list it
            console.warn("kolbrix: the tab's record cannot be noted for a reload: " + e);
        }
        return lock(k, wait);
    }

    // The undo history written as it changed: the changes that are new at
    // their place written, those past the stack's end deleted.
    // The controls that change what the next edit or save does: kept with
    // the record, and set again on a restore, so that the work goes on as
    // it was left.
    function controlsNow() {
        return { editShared: $("edit-shared").checked, useFree: $("container-use-free").checked,
                 key: $("container-key").value };
    }
    function setControls(c) {
        if (!c) return;
        $("edit-shared").checked = !!c.editShared;
        $("container-use-free").checked = !!c.useFree;
        $("container-key").value = typeof c.key === "string" ? c.key : "";
    }
    for (const id of ["edit-shared", "container-use-free", "container-key"])
        $(id).addEventListener(id === "container-key" ? "input" : "change", () => {
            if (!opened || restoring || !key) return;
            if (!pending) pending = setTimeout(write, 200);
        });

    function writeStack(store, which, stack, had) {
        for (let i = 0; i < stack.length; ++i) if (stack[i] !== had[i]) store.put(stack[i], [key, which, i]);
        if (had.length > stack.length) store.delete(IDBKeyRange.bound([key, which, stack.length], [key, which, Infinity]));
    }

    // What went wrong in keeping the work, said once in the status: the
    // edits since are not kept until it works again.
    function failed(e) {
        written = null;  // written whole the next time
        console.warn("kolbrix: the copy of the work could not be kept: " + e);
        if (opened && !/could not be kept in this browser/.test($("status").textContent))
            setStatus($("status").textContent.replace(/\n?$/, "\n") + "Warning: the work could not be kept in this " +
                      "browser (" + reason(e) + "); a reload would lose the edits since. Save the set to keep them.");
    }

    function write() {
        if (pending) { clearTimeout(pending); pending = null; }
        if (!db || !key) return;
        try {
            writeNow();
        } catch (e) {
            failed(e);
        }
    }
    function writeNow() {
        const started = performance.now();
        const t = db.transaction(stores, "readwrite");
        const records = t.objectStore("records"), files = t.objectStore("files"), changes = t.objectStore("changes");
        if (!opened) {
            records.delete(key);
            files.delete(key);
            changes.delete(changesOf(key));
            written = null;
        } else {
            if (!written || written.files !== openedFiles) {
                const container = containerKept();
                const digest = digestOf(openedFiles, container);
                try {
                    files.put({ set: openedFiles, container, digest }, key);
                } catch (e) {
                    // A handle the browser cannot keep (none of its own): the
                    // files kept without their handles.
                    files.put({ set: openedFiles.map((f) => ({ name: f.name, bytes: f.bytes })), container, digest }, key);
                }
                changes.delete(changesOf(key));
                written = { files: openedFiles, digest, undo: [], redo: [] };
            }
            writeStack(changes, 0, undoStack, written.undo);
            writeStack(changes, 1, redoStack, written.redo);
            written.undo = undoStack.slice();
            written.redo = redoStack.slice();
            records.put({ key, title: setTitle(), unsaved: unsavedCount(), undo: undoStack.length, redo: redoStack.length,
                          dirty, savedDepth, changed: changedAt || Date.now(), digest: written.digest,
                          controls: controlsNow() }, key);
        }
        // Committed now, not when the page's script next idles: the page may
        // be going, and a transaction left to commit itself goes with it.
        if (t.commit) t.commit();
        window.kolbrixTimings.keep.push(performance.now() - started);
        finished(t).catch(failed);
    }
    // The copy written now, if a change waits for it: the page is going, or
    // hidden (after which it may be closed without another event).
    function flush() { if (pending) write(); }
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", () => { if (document.visibilityState === "hidden") flush(); });

    onSetChange((why) => {
        if (restoring) return;
        if (why === "close" && broken) {
            // The module failed: the record stays as it was, the work up to
            // the last change, for a reload to offer; this tab takes a new
            // one with the next set it opens.
            if (pending) { clearTimeout(pending); pending = null; }
            letGo();
            key = null;
            written = null;
            try { sessionStorage.removeItem(TAB_KEY); } catch (e) { /* as in own */ }
            return;
        }
        changedAt = Date.now();
        if (why === "open" && !key) own(newKey());
        // The files with their history as soon as the open is done (the
        // container's parts are known just after); edits a fifth later.
        const delay = why === "open" || why === "close" ? 0 : 200;
        if (pending && delay === 0) { clearTimeout(pending); pending = null; }
        if (!pending) pending = setTimeout(write, delay);
    });

    async function read(k) {
        const d = await database();
        const t = d.transaction(stores);
        const [meta, files, changes] = await Promise.all([request(t.objectStore("records").get(k)),
            request(t.objectStore("files").get(k)), request(t.objectStore("changes").getAll(changesOf(k)))]);
        return { meta, files, changes };
    }
    async function remove(keys) {
        if (!keys.length) return;
        const d = await database();
        const t = d.transaction(stores, "readwrite");
        for (const k of keys) for (const s of stores) t.objectStore(s).delete(s === "changes" ? changesOf(k) : k);
        await finished(t);
    }

    // Opens record k in this tab, which owns it from then on; copy: it is
    // held by another tab, so this one takes a copy of its own under a new
    // key. A record whose files are not the ones its history was written
    // for is refused, never replayed.
    async function openRecord(k, copy) {
        const started = performance.now();
        let kept;
        try {
            kept = await read(k);
        } catch (e) {
            setStatus("Error: the kept work could not be read: " + reason(e) + ".");
            return false;
        }
        const { meta, files, changes } = kept;
        if (!meta || !files) { setStatus("Error: that kept work is no longer there."); return false; }
        const digest = digestOf(files.set, files.container);
        if (digest !== meta.digest || digest !== files.digest || changes.length !== meta.undo + meta.redo) {
            setStatus("Error: the kept edits of " + meta.title + " do not belong to the files kept with them; " +
                      "they are not applied, and nothing was opened.");
            return false;
        }
        await module();
        const history = { undo: changes.slice(0, meta.undo), redo: changes.slice(meta.undo), dirty: meta.dirty,
                          savedDepth: meta.savedDepth };
        restoring = true;
        setControls(meta.controls);
        let ok;
        try {
            ok = files.container ? await containerReopen(files.container, files.set, history)
                                 : openSet(files.set, history) === true;
        } finally {
            restoring = false;
        }
        if (!ok) return false;
        if (copy || !(await own(k, 0))) {
            // A copy under a key of this tab's own: everything written anew.
            await own(newKey());
            written = null;
            changedAt = Date.now();
            write();
        } else {
            written = { files: openedFiles, digest, undo: undoStack.slice(), redo: redoStack.slice() };
            changedAt = meta.changed;
        }
        const unsaved = unsavedCount();
        setStatus("Restored " + setTitle() + " with " + unsaved + " unsaved edit" + (unsaved === 1 ? "" : "s") + ".\n" +
                  $("status").textContent);
        showDiscard();
        window.kolbrixTimings.restore.push(performance.now() - started);
        return true;
    }

    async function records() {
        const d = await database();
        return request(d.transaction("records").objectStore("records").getAll());
    }

    // Records nothing has changed for 30 days, and those beyond the newest
    // 20, are dropped; never one an open tab holds.
    async function dropOld(list, held) {
        const old = Date.now() - KEEP_DAYS * 864e5;
        list.sort((x, y) => y.changed - x.changed);
        const drop = list.filter((r, i) => (r.changed < old || i >= KEEP_MOST) && !held.has(r.key) && r.key !== key);
        await remove(drop.map((r) => r.key));
        return list.filter((r) => !drop.includes(r));
    }

    // The kept records to choose from, newest first: the set (or its
    // container), its unsaved edits, when it last changed, and whether
    // another tab has it open.
    function showKept(list, held) {
        if ($("kept-list")) $("kept-list").remove();
        list = list.filter((r) => r.key !== key);
        if (!list.length) return;
        const box = document.createElement("div");
        box.id = "kept-list";
        box.append("Work kept by this browser; open one to go on with it:");
        const ul = document.createElement("ul");
        for (const r of list) {
            const li = document.createElement("li");
            li.append(r.title + ": " + r.unsaved + " unsaved edit" + (r.unsaved === 1 ? "" : "s") + ", last changed " +
                      new Date(r.changed).toLocaleString() + (held.has(r.key) ? "; open in another tab" : "") + " ");
            const button = document.createElement("button");
            button.type = "button";
            button.dataset.kept = r.key;
            button.textContent = held.has(r.key) ? "Open a copy here" : "Open here";
            button.addEventListener("click", () => choose(r));
            li.appendChild(button);
            ul.appendChild(li);
        }
        box.appendChild(ul);
        // At the top of the tools, where a new tab's user looks first.
        $("tools").prepend(box);
    }

    async function choose(r) {
        const held = await heldElsewhere();
        const elsewhere = held.has(r.key);
        if (elsewhere && !(await question("replace", r.title + " is open in another tab. Open a copy of it here, " +
                                          "to edit apart from that tab? ",
                                          [["replace-yes", "Open a copy here", true], ["replace-no", "Leave it", false]])))
            return;
        if (opened && dirty && !(await askReplace([r.title]))) {
            setStatus("Kept " + setTitle() + ", with its unsaved edits.");
            return;
        }
        flush();
        if (await openRecord(r.key, elsewhere)) showKept(await records(), await heldElsewhere());
    }

    return {
        // On opening the page: the tab's own record after a reload; in a
        // new tab, the one record kept when no other tab holds it, else the
        // list to choose from.
        async start() {
            let list, held;
            try {
                await database();
                const mine = sessionStorage.getItem(TAB_KEY);
                if (mine) {
                    // Not held elsewhere: the tab's own (a copied tab, such
                    // as a duplicate, finds it held and starts anew).
                    if (await own(mine, 1500)) {
                        const kept = await records();
                        if (kept.some((r) => r.key === mine)) { await openRecord(mine, false); return; }
                    } else {
                        letGo();
                        key = null;
                        sessionStorage.removeItem(TAB_KEY);
                    }
                }
                held = await heldElsewhere();
                list = await dropOld(await records(), held);
            } catch (e) {
                console.warn("kolbrix: no kept work could be read: " + e);
                return;
            }
            if (opened) return;
            const free = list.filter((r) => r.key !== key);
            if (free.length === 1 && !held.has(free[0].key)) { await openRecord(free[0].key, false); return; }
            showKept(list, held);
        },
        // Drops the tab's record (and the set restored from it).
        discard() {
            if (pending) { clearTimeout(pending); pending = null; }
            closeSet();
            blankSheet();
            setStatus("The kept set is dropped. Open the three files of a set (.idx, .raw, .pal).");
        },
    };
})();

// The restored work is dropped only after asking, with the set and its
// unsaved edits named: there is no undo for it.
function showDiscard() {
    if ($("discard")) return;
    const button = document.createElement("button");
    button.id = "discard";
    button.type = "button";
    button.textContent = "Discard the restored set";
    button.addEventListener("click", async () => {
        if (!opened) { button.remove(); return; }
        const n = unsavedCount();
        const yes = await question("discard-ask", "Drop " + setTitle() + (n ? " and its " + n + " unsaved edit" +
                                   (n === 1 ? "" : "s") : "") + " from this page? This cannot be undone. ",
                                   [["discard-yes", "Drop it", true], ["discard-no", "Keep it", false]]);
        if (!yes) return;
        button.remove();
        storage.discard();
    });
    $("status").before(button);
}
// Another set opened: the restored one is no longer there to discard.
onSetChange((why) => {
    if (why === "open" && $("discard")) $("discard").remove();
    if (why === "open" && $("discard-ask")) $("discard-ask").remove();
});

async function startPage() {
    await storage.start();
}
