// The fill: the pixels of one colour connected to the one clicked, inside
// its block.
registerTool("fill", {
    down(point) {
        const [x, y] = point;
        const target = mod._kb_pixel(x, y);
        if (target < 0 || target === colour) return;
        const bx = x - x % BW, by = y - y % BH;
        const changes = [], todo = [[x, y]];
        while (todo.length) {
            const [px, py] = todo.pop();
            if (px < bx || py < by || px >= bx + BW || py >= by + BH || mod._kb_pixel(px, py) !== target) continue;
            setPixel(px, py, colour, changes);
            todo.push([px + 1, py], [px - 1, py], [px, py + 1], [px, py - 1]);
        }
        if (changes.length) record({ kind: "pixels", pixels: changes });
        drawPixels(changes.map((c) => [c[0], c[1]]));
    },
});
