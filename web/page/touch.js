// The buttons that stand in for keys on a touch screen: copy, cut and
// paste (Ctrl+C, Ctrl+X, Ctrl+V with the selection tool; paste at the last
// place touched) and the toggle rect-filled (Shift with the rectangle).
let rectFilled = false;

$("rect-filled").addEventListener("click", () => {
    rectFilled = !rectFilled;
    $("rect-filled").setAttribute("aria-pressed", String(rectFilled));
});
for (const [id, what] of [["copy", "copy"], ["cut", "cut"], ["paste", "paste"]])
    $(id).addEventListener("click", () => {
        if (!opened) { setStatus("Error: open a set first."); return; }
        if (what === "copy" ? showingOriginal() : !editAllowed()) return;
        guarded("editing", () => tools.select[what]());
    });
