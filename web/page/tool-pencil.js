// The pencil: a click colours one pixel, a drag the pixels along its way.
registerTool("pencil", (() => {
    let stroke = null;
    return {
        down(point) {
            const started = performance.now();
            stroke = { last: point, changes: [] };
            setPixel(point[0], point[1], colour, stroke.changes);
            drawPixels(stroke.changes.map((c) => [c[0], c[1]]));
            window.kolbrixTimings.stroke.push(performance.now() - started);
        },
        move(point) {
            if (!stroke) return;
            const started = performance.now();
            const before = stroke.changes.length;
            linePixels(stroke.last[0], stroke.last[1], point[0], point[1], (x, y) => setPixel(x, y, colour, stroke.changes));
            drawPixels(stroke.changes.slice(before).map((c) => [c[0], c[1]]));
            stroke.last = point;
            window.kolbrixTimings.stroke.push(performance.now() - started);
        },
        up() {
            if (stroke && stroke.changes.length) record({ kind: "pixels", pixels: stroke.changes });
            stroke = null;
        },
        cancel() {
            if (stroke) applyPixels(stroke.changes.slice().reverse(), 2);
            stroke = null;
        },
    };
})());
