// The WebAssembly module and the calls into it. Every format is read and
// written by the module (kolbrix_web.cpp); the page's script only draws,
// edits through it, and moves files in and out. Owns: the module, the
// guard around every call, handing bytes and strings to it, the status.
const W = 512, H = 256, BW = 32, BH = 16;
const $ = (id) => document.getElementById(id);

let mod = null, broken = false;
window.kolbrixTimings = { open: [], stroke: [], save: [], zoom: [], move: [], shared: [], restore: [],
                          zoomFrame: [], moveFrame: [], container: [], containerSet: [], containerSave: [] };

// The time from started to the frame that shows the work: the second
// animation frame after it has begun, when the first has been painted.
function timeToFrame(list, started) {
    requestAnimationFrame(() => requestAnimationFrame(() => list.push(performance.now() - started)));
}

function setStatus(text) { $("status").textContent = text; }

// The module's WebAssembly, from the page itself.
const wasmBinary = (() => {
    const text = atob(document.getElementById("kolbrix-wasm").textContent.trim());
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
})();

async function module() {
    if (mod === null || broken) {
        mod = await KolbrixModule({ wasmBinary });
        broken = false;
    }
    return mod;
}

// The module's memory could not hold bytes handed to it: nothing in the
// module has changed, and the set that is open stays open.
class OutOfMemory extends Error {}

// A call into the module; a trap there is reported, and the next set opened
// gets a fresh module. Memory that could not be had for the call's bytes
// is reported as such, and leaves the module as it was.
function guarded(what, body) {
    try {
        return body();
    } catch (e) {
        if (e instanceof OutOfMemory) {
            setStatus("Error: Not enough memory for " + e.message + " while " + what + "." + keptNote());
            return null;
        }
        broken = true;
        closeSet();
        setStatus("Error inside the page's WebAssembly while " + what + ": " + (e && e.message ? e.message : e) +
                  ". Open a set again.");
        console.warn("kolbrix: " + what + ": " + e);
        return null;
    }
}

function status() { return mod.UTF8ToString(mod._kb_status()); }

// Hands the byte arrays to the module for body; names (one a byte array)
// say what they are in a message when there is no memory for them.
function withBytes(list, body, names) {
    const pointers = [];
    try {
        list.forEach((bytes, i) => {
            const p = mod._kb_alloc(bytes.length);
            if (!p) throw new OutOfMemory((names ? names[i] : "a file") + " (" + bytes.length + " bytes)");
            pointers.push(p);
            mod.HEAPU8.set(bytes, p);
        });
        return body(pointers);
    } finally {
        pointers.forEach((p) => mod._kb_free(p));
    }
}

function withString(text, body) {
    const size = mod.lengthBytesUTF8(text) + 1;
    const p = mod._kb_alloc(size);
    if (!p) throw new OutOfMemory("the name " + text);
    mod.stringToUTF8(text, p, size);
    try {
        return body(p);
    } finally {
        mod._kb_free(p);
    }
}

// The bytes the module handed out (null for its failure).
function output(pointer) {
    if (!pointer) return null;
    return mod.HEAPU8.slice(pointer, pointer + mod._kb_output_size());
}
