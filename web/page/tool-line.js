// The line: pressed at one pixel and released at another, the pixels of
// the straight line between them (both ends included), across blocks.
registerTool("line", (() => {
    const preview = new Preview();
    let start = null;
    const show = (end) => preview.show((put) => linePixels(start[0], start[1], end[0], end[1], put));
    return {
        down(point) { start = point; show(point); },
        move(point) { if (start) show(point); },
        up(point) { if (start) { show(point); preview.commit(); } start = null; },
        cancel() { preview.clear(); start = null; },
    };
})());
