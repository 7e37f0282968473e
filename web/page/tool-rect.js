// The rectangle: the outline of the rectangle spanned by press and
// release; with Shift held at the release, filled.
registerTool("rect", (() => {
    const preview = new Preview();
    let start = null;
    function show(end, filled) {
        const x0 = Math.min(start[0], end[0]), x1 = Math.max(start[0], end[0]);
        const y0 = Math.min(start[1], end[1]), y1 = Math.max(start[1], end[1]);
        preview.show((put) => {
            for (let y = y0; y <= y1; ++y)
                for (let x = x0; x <= x1; ++x)
                    if (filled || x === x0 || x === x1 || y === y0 || y === y1) put(x, y);
        });
    }
    // Shift, or the toggle rect-filled (for touch), fills it.
    const filled = (event) => event.shiftKey || rectFilled;
    return {
        down(point, event) { start = point; show(point, filled(event)); },
        move(point, event) { if (start) show(point, filled(event)); },
        up(point, event) { if (start) { show(point, filled(event)); preview.commit(); } start = null; },
        cancel() { preview.clear(); start = null; },
    };
})());
