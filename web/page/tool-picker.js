// The picker: the colour of the pixel clicked becomes the colour in use,
// and the tool used before it comes back.
registerTool("picker", {
    down(point) {
        colour = mod._kb_pixel(point[0], point[1]);
        updatePalette();
        chooseTool(previousTool);
    },
});
