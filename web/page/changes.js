// What changed since the set was opened (or last saved). Owns: the toggles
// show-changes (the blocks whose pixels differ, outlined, and counted in
// the status) and show-original (the set as it was, shown in place of the
// edits; no tool draws while it is on).
let originalShown = false;

function showingOriginal() { return originalShown; }
