#!/usr/bin/python3
"""The page's editing tools in headless Chromium, driven by Selenium.

usage: page_tools_test.py CASE PAGE KOLBRIX KOLBRIX_PACK KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR AXE_JS

CASE is one of: axe, transform, palette, keys, touch, changes, bytes, clipboard, shared.
The browser, the sets and the checks are page_support.py's, as in
page_test.py; AXE_JS is axe-core's axe.min.js from node_modules, injected into the page to check it in each state.
"""
import base64
import io
import json
import os
import struct
import subprocess
import sys
import time

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import page_support as pt

axe_js = sys.argv[8] if len(sys.argv) > 8 else ""
if not os.path.isfile(axe_js):
    print(f"axe-core is not at {axe_js!r}: install it with npm install --prefix build/node axe-core@4.14.1")
    sys.exit(1)
case, page, kolbrix, kolbrix_pack, kolbrix_rnc, sample_tool, work = sys.argv[1:8]
pt.begin(work, kolbrix=kolbrix, kolbrix_pack=kolbrix_pack, kolbrix_rnc=kolbrix_rnc, sample_tool=sample_tool)
driver = pt.start("file://" + os.path.abspath(page), network=True)
check, wait_for, status, click_button = pt.check, pt.wait_for, pt.status, pt.click_button

with open(axe_js, encoding="utf-8") as f:
    axe_source = f.read()


def axe(state):
    """axe-core's violations in the page as it is now: none allowed."""
    if not driver.execute_script("return !!window.axe"):
        driver.execute_script(axe_source)
    result = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document, { resultTypes: ['violations'] }).then((r) => done(JSON.stringify(r.violations)),"
        " (e) => done(JSON.stringify([{ id: 'axe failed', impact: String(e), nodes: [] }])));")
    violations = json.loads(result)
    for v in violations:
        targets = [" ".join(map(str, n["target"])) for n in v["nodes"]]
        check(False, f"axe in {state}: {v['id']} ({v['impact']}) at {targets}: "
                     f"{v['nodes'][0]['failureSummary'] if v['nodes'] else ''}")
    return violations


def make_container(folder, fill=b"\x00"):
    """A container around the sample's three files, each an RNC stream of
    kolbrix-rnc pack, with fill bytes around them; the bytes and the streams'
    offsets."""
    os.makedirs(folder, exist_ok=True)
    data = bytearray(fill * 0x1000)
    offsets = []
    for k, (f, method) in enumerate(zip(files, (1, 1, 2))):
        packed = os.path.join(folder, f"part{k}.rnc")
        subprocess.run([kolbrix_rnc, "pack", "--method", str(method), f, packed], check=True, stdout=subprocess.DEVNULL)
        offsets.append(len(data))
        data += open(packed, "rb").read()
        data += fill * (0x300 + 5 * k)
    path = os.path.join(folder, "game.bin")
    with open(path, "wb") as f:
        f.write(data)
    return path, bytes(data), offsets


def open_container(path):
    driver.find_element(By.ID, "open-container").send_keys(os.path.abspath(path))
    return wait_for(lambda: status() if "found in" in status() else "", "the container's streams")


Z = 2  # the zoom of the sessions


def shown_colour(k, palette=None):
    palette = palette or original[2]
    return (0, 0, 0, 0) if k == 0 else tuple((4 * palette[3 * k + c]) & 255 for c in range(3)) + (255,)


def downloads_of(button, wanted, seconds=10, tries=3):
    """The files that a click of button downloads, taken out of the
    downloads folder once they have landed (so that the next ones find
    their names free). Chromium, busy, at times lets only the first of
    several downloads in a row through; then the click is made again (each
    makes the same files)."""
    for attempt in range(tries):
        pt.fresh_downloads()
        click_button(button)

        try:
            wait_for(lambda: pt.landed(wanted), "the downloads " + ", ".join(wanted), seconds)
        except RuntimeError:
            print(f"downloads: {os.listdir(pt.downloads)} of {wanted}; the status: {status()!r}")
            if attempt == tries - 1:
                raise
            continue
        time.sleep(0.2)
        got = [open(os.path.join(pt.downloads, n), "rb").read() for n in wanted]
        pt.fresh_downloads()
        return got


def exported():
    (png,) = downloads_of("export-png", ["sheet.png"])
    return png, Image.open(io.BytesIO(png)).convert("RGBA")


def saved_files():
    return downloads_of("save", names)


def key(*keys):
    driver.find_element(By.TAG_NAME, "body").send_keys(*keys)


def drag(start, end, z=Z):
    element, dx, dy = pt.sheet_offset(start[0], start[1], z)
    chain = ActionChains(driver).move_to_element_with_offset(element, dx, dy).click_and_hold()
    element, dx, dy = pt.sheet_offset(end[0], end[1], z)
    chain.move_to_element_with_offset(element, dx, dy).release().perform()


def click_sheet(x, y, z=Z):
    element, dx, dy = pt.sheet_offset(x, y, z)
    ActionChains(driver).move_to_element_with_offset(element, dx, dy).click().perform()


def against_kolbrix_pack(what, png):
    """The page's save against kolbrix-pack on the page's exported sheet."""
    saved = saved_files()
    folder = os.path.join(work, "packed-" + what)
    packed = pt.copy_set(files, folder)
    with open(os.path.join(folder, "edited.png"), "wb") as f:
        f.write(png)
    got = subprocess.run([kolbrix_pack, "--sheet", "edited.png"] + names, cwd=folder, stdout=subprocess.PIPE, text=True)
    check(got.returncode == 0, f"{what}: kolbrix-pack: {got.stdout}")
    check(saved == [open(p, "rb").read() for p in packed], f"{what}: the page's files differ from kolbrix-pack's")
    return saved


def region(im, box):
    return im.crop((box[0], box[1], box[0] + box[2], box[1] + box[3]))


def same(a, b):
    return a.tobytes() == b.tobytes()


def opaque_same(a, b):
    """The same picture, transparent pixels equal whatever their colour."""
    return a.size == b.size and all(p == q or (p[3] == 0 and q[3] == 0) for p, q in zip(a.getdata(), b.getdata()))


def reload_page():
    import chromium
    chromium.reload(driver)
    wait_for(lambda: driver.execute_script("return document.readyState") == "complete", "the page to load")


try:
    sets = pt.make_sets()
    files = sets["sample"]
    names = [os.path.basename(f) for f in files]
    original = [open(f, "rb").read() for f in files]
    if case == "axe":
        driver.set_script_timeout(60)
        wait_for(lambda: status().startswith("Open the three files"), "the start")
        axe("the start")
        pt.open_set(files)
        axe("a set open")
        container, _, _ = make_container(os.path.join(work, "container"))
        open_container(container)
        axe("a container listed")
        pt.paint([(40, 3)], 3, 3)
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in files))
        wait_for(lambda: driver.find_elements(By.ID, "replace-yes"), "the replace question")
        axe("the replace question")
        click_button("replace-no")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        axe("390 px")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        # The new panels and marks: the bytes view, the changes outlined, the
        # sheet's cursor, a palette refused.
        click_button("view-bytes")
        click_button("show-changes")
        driver.execute_script("document.getElementById('sheet').focus()")
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
        check(driver.find_elements(By.CSS_SELECTOR, "#overlay .mark[data-kind=cursor]"), "axe: no cursor shown")
        axe("the bytes view, the changes and the cursor")
        path = os.path.join(work, "bad.gpl")
        with open(path, "wb") as f:
            f.write(b"GIMP Palette\n1 2\n")
        driver.find_element(By.ID, "palette-import").send_keys(path)
        wait_for(lambda: "bad.gpl" in status(), "the refused palette")
        axe("a palette refused")
    elif case == "transform":
        pt.open_set(files)
        pt.set_zoom(Z)
        _, before = exported()
        key("m")
        # A square of 24 x 24 across four blocks: flipped each way, turned.
        box = (20, 5, 24, 24)
        drag((20, 5), (43, 28))
        steps = [(("H",), Image.Transpose.FLIP_LEFT_RIGHT, "flip-h key"), (("flip-h",), Image.Transpose.FLIP_LEFT_RIGHT, "flip-h"),
                 (("V",), Image.Transpose.FLIP_TOP_BOTTOM, "flip-v key"), (("rotate",), Image.Transpose.ROTATE_270, "rotate"),
                 (("R",), Image.Transpose.ROTATE_270, "rotate key")]
        expected = before.copy()
        for how, transpose, what in steps:
            if how[0] in ("H", "V", "R"):
                key(Keys.SHIFT, how[0].lower())
            else:
                click_button(how[0])
            expected.paste(region(expected, box).transpose(transpose), box[:2])
            png, after = exported()
            check(same(after, expected), f"transform: {what}: not the pixels expected")
        against_kolbrix_pack("turned", png)
        for _ in steps:
            click_button("undo")
        check(same(exported()[1], before), "transform: each flip and turn is not one undo step")
        # A selection that is not square does not turn, and says why.
        drag((100, 10), (104, 12))
        key(Keys.SHIFT, "r")
        check(status() == "Error: a selection turns by 90° only when it is square; this one is 5 x 3 pixels. "
                          "Nothing turned.", f"rotate, not square: {status()!r}")
        check(same(exported()[1], before), "rotate, not square: something changed")
        # The arrows move the selection's pixels by one, Shift by 8, leaving
        # transparent pixels behind; one undo step each.
        box = (60, 10, 10, 12)
        drag((60, 10), (69, 21))
        key(Keys.ARROW_RIGHT)
        key(Keys.SHIFT, Keys.ARROW_DOWN)
        expected = before.copy()
        for (x0, y0), (x1, y1) in (((60, 10), (61, 10)), ((61, 10), (61, 18))):
            moved = region(expected, (x0, y0) + box[2:])
            expected.paste(Image.new("RGBA", box[2:], (0, 0, 0, 0)), (x0, y0))
            expected.paste(moved, (x1, y1))
        png, after = exported()
        check(same(after, expected), "move by arrows: not the pixels expected")

        against_kolbrix_pack("moved", png)
        key(Keys.SHIFT, "h")  # the selection went with the pixels
        expected.paste(region(expected, (61, 18, 10, 12)).transpose(Image.Transpose.FLIP_LEFT_RIGHT), (61, 18))
        check(same(exported()[1], expected), "move by arrows: the selection did not move with the pixels")
        for _ in range(3):
            click_button("undo")
        check(same(exported()[1], before), "move by arrows: not one undo step each")
        # Without a selection: the block of the last click; a turn is a half turn.
        click_sheet(37 % 16 * 32 + 4, 37 // 16 * 16 + 4)
        check(driver.find_element(By.ID, "block").get_attribute("data-block") == "37", "the block clicked")
        block = (37 % 16 * 32, 37 // 16 * 16, 32, 16)
        expected = before.copy()
        for name, transpose in (("flip-h", Image.Transpose.FLIP_LEFT_RIGHT), ("flip-v", Image.Transpose.FLIP_TOP_BOTTOM),
                                ("rotate", Image.Transpose.ROTATE_180)):
            click_button(name)
            expected.paste(region(expected, block).transpose(transpose), block[:2])
            png, after = exported()
            check(same(after, expected), f"{name} of block 37: not the pixels expected")
        check(status().startswith("Turned block 37 180°"), f"rotate of a block: {status()!r}")
        against_kolbrix_pack("block", png)
        for _ in range(3):
            click_button("undo")
        # Ctrl+A: the whole sheet; copied and pasted across block borders;
        # flipped whole.
        key(Keys.CONTROL, "a")
        check(status() == "Selected the whole sheet (512 x 256 pixels).", f"Ctrl+A: {status()!r}")
        key(Keys.SHIFT, "v")
        png, after = exported()
        check(same(after, before.transpose(Image.Transpose.FLIP_TOP_BOTTOM)), "the whole sheet flipped")
        click_button("undo")
        check(same(exported()[1], before), "the whole sheet's flip undone")
        key(Keys.ESCAPE)
        drag((10, 4), (49, 23))
        key(Keys.CONTROL, "c")
        key(Keys.ESCAPE)
        element, dx, dy = pt.sheet_offset(203, 117, Z)
        ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
        key(Keys.CONTROL, "v")
        time.sleep(0.3)
        expected = before.copy()
        expected.paste(region(before, (10, 4, 40, 20)), (203, 117))
        png, after = exported()
        check(same(after, expected), "a paste across block borders")

        against_kolbrix_pack("pasted", png)
    elif case == "palette":
        pt.open_set(files)
        pt.set_zoom(Z)
        pal0 = original[2][:48]

        def import_palette(name, content):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(content)
            driver.execute_script("document.getElementById('status').textContent = '';")
            driver.find_element(By.ID, "palette-import").send_keys(path)
            return wait_for(lambda: status(), "the palette's import")

        def six(v):
            return min(63, (v + 2) // 4)

        def picture(mode, colours, size=(8, 4)):
            im = Image.new("RGB", size)
            im.putdata([colours[i % len(colours)] for i in range(size[0] * size[1])])
            return im if mode == "RGB" else im.quantize(colors=len(set(colours)), method=Image.Quantize.MAXCOVERAGE)

        def picture_bytes(im, fmt):
            data = io.BytesIO()
            im.save(data, fmt)
            return data.getvalue()

        wide = [(4 * k + 1, 255 - 8 * k, 16 * k) for k in range(16)]  # not all multiples of 4
        png_indexed = picture("P", wide[:6])
        png_palette = png_indexed.getpalette()[:18]  # as Pillow wrote it: its order, read back independently
        bmp_colours = [(12, 40, 200), (255, 255, 255), (12, 40, 200), (0, 0, 0), (250, 3, 7)]
        good = [
            ("a.pal", bytes(range(10, 58)), list(range(10, 58)), "Read 16 colours from a.pal."),
            ("short.pal", bytes([63] * 30), [63] * 30 + list(pal0[30:]),
             "Read 10 colours from short.pal (colours 10 to 15 stay as they were)."),
            ("j.pal", ("JASC-PAL\r\n0100\r\n16\r\n" + "".join(f"{r} {g} {b}\r\n" for r, g, b in wide)).encode(),
             [six(v) for c in wide for v in c],
             "Read 16 colours from j.pal. 16 of them changed a little: components 0 to 255 are divided by 4 (to 0 to 63), "
             "rounded to the nearest."),
            ("four.pal", b"JASC-PAL\n0100\n4\n0 0 0\n4 8 12\n252 248 244\n40 40 40\n",
             [0, 0, 0, 1, 2, 3, 63, 62, 61, 10, 10, 10] + list(pal0[12:]),
             "Read 4 colours from four.pal (colours 4 to 15 stay as they were)."),
            ("g.gpl", b"GIMP Palette\nName: test\nColumns: 4\n# a comment\n  8  16 24\tdark\n255 0 128 pink\n\n",
             [2, 4, 6, 63, 0, 32] + list(pal0[6:]),
             "Read 2 colours from g.gpl (colours 2 to 15 stay as they were). 1 of them changed a little: components "
             "0 to 255 are divided by 4 (to 0 to 63), rounded to the nearest."),
            ("p.png", picture_bytes(png_indexed, "PNG"), [six(v) for v in png_palette] + list(pal0[18:]), None),
            ("t.bmp", picture_bytes(picture("RGB", bmp_colours), "BMP"),
             [3, 10, 50, 63, 63, 63, 0, 0, 0, 63, 1, 2] + list(pal0[12:]), None),
        ]
        for name, content, expected, said in good:
            shown = import_palette(name, content)
            if said:
                check(shown == said, f"palette {name}: {shown!r}")
            else:
                check(shown.startswith("Read "), f"palette {name}: {shown!r}")
            check(saved_files()[2][:48] == bytes(expected), f"palette {name}: the PAL saved is not the colours read")
            shown_hex = driver.find_element(By.ID, "colour-1").get_attribute("aria-label")
            check(shown_hex.startswith("colour 1, #" + "".join(f"{(4 * v) & 255:02X}" for v in expected[3:6])),
                  f"palette {name}: the swatch {shown_hex!r}")
            click_button("undo")
            check(saved_files()[2] == original[2], f"palette {name}: not one undo step")
        refused = [
            ("high.pal", bytes([1, 2, 3, 4, 64] + [0] * 43), "Error: byte 4 of high.pal is 64; a PAL file's components are 0 to 63."),
            ("empty.pal", b"", "Error: empty.pal has no colours: a PAL file holds three bytes a colour, and it has 0."),
            ("zero.pal", b"JASC-PAL\r\n0100\r\n0\r\n", "Error: zero.pal has no colours (line 3 says 0)."),
            ("range.pal", b"JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n4 300 6\r\n",
             "Error: line 5 of range.pal, \"4 300 6\": 300 is out of range (0 to 255)."),
            ("version.pal", b"JASC-PAL\r\n0200\r\n1\r\n1 2 3\r\n",
             "Error: line 2 of version.pal is \"0200\", not the JASC-PAL version 0100."),
            ("few.pal", b"JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n",
             "Error: line 6 of few.pal is missing: line 3 says 3 colours."),
            ("words.gpl", b"GIMP Palette\nName: x\n10 20\n", "Error: line 3 of words.gpl, \"10 20\": not three whole "
                                                              "numbers (red, green, blue)."),
            ("none.gpl", b"GIMP Palette\nName: nothing\n# no colours\n", "Error: none.gpl has no colours."),
            ("notes.txt", b"Colours of my game\n1 2 3\n",
             "Error: notes.txt is neither a JASC-PAL nor a GIMP palette: its line 1 is \"Colours of my game\" (a JASC-PAL "
             "starts with \"JASC-PAL\", a GIMP palette with \"GIMP Palette\")."),
        ]
        for name, content, said in refused:
            shown = import_palette(name, content)
            check(shown == said + " The palette is unchanged.", f"refused palette {name}: {shown!r}")
        check(saved_files()[2] == original[2], "refused palettes changed the PAL")
        # Out in each format, read back here; a JASC-PAL exported and read
        # again gives the same PAL.
        import_palette("a.pal", bytes(range(10, 58)))
        pal = bytes(range(10, 58))
        select = driver.find_element(By.ID, "palette-format")
        from selenium.webdriver.support.ui import Select
        exports = {}
        for fmt, name in (("pal", "sample.pal"), ("jasc", "sample.jasc.pal"), ("gpl", "sample.gpl")):
            Select(select).select_by_value(fmt)
            (exports[fmt],) = downloads_of("palette-export", [name])
        check(exports["pal"] == pal, "export: the PAL")
        lines = exports["jasc"].decode().split("\r\n")
        check(lines[:3] == ["JASC-PAL", "0100", "16"] and lines[19:] == [""], f"export: the JASC-PAL's lines {lines[:3]}")
        check([tuple(map(int, line.split())) for line in lines[3:19]] == [tuple(4 * v for v in pal[3 * k:3 * k + 3])
                                                                         for k in range(16)], "export: the JASC-PAL's colours")
        lines = exports["gpl"].decode().split("\n")
        check(lines[0] == "GIMP Palette" and lines[1] == "Name: sample", f"export: the GIMP palette's head {lines[:2]}")
        colours = [tuple(map(int, line.split()[:3])) for line in lines[4:20]]
        check(colours == [tuple(4 * v for v in pal[3 * k:3 * k + 3]) for k in range(16)], "export: the GIMP palette's colours")
        click_button("undo")
        check(import_palette("again.pal", exports["jasc"]).startswith("Read 16 colours from again.pal."), "export read again")
        check(saved_files()[2][:48] == pal, "a JASC-PAL exported and read again is not the same PAL")
        click_button("undo")

        # Two colour numbers swapped: in the whole sheet, then in a selection
        # (colour 0 takes part); the palette stays; one undo step each.
        _, before = exported()
        for field, value in (("swap-colour-a", "0"), ("swap-colour-b", "5")):
            e = driver.find_element(By.ID, field)
            e.clear()
            e.send_keys(value)
        swap = {shown_colour(0): shown_colour(5), shown_colour(5): shown_colour(0)}
        expected = Image.new("RGBA", before.size)
        expected.putdata([swap.get(p, (0, 0, 0, 0) if p[3] == 0 else p) for p in before.getdata()])
        click_button("swap-colours")
        png, after = exported()
        count = sum(1 for p in before.getdata() if p in swap or p[3] == 0)
        check(status() == f"Swapped colours 0 and 5 in the whole sheet: {count} pixels changed.", f"swap: {status()!r}")
        check(same(after, expected), "swap: the whole sheet")
        check(against_kolbrix_pack("swapped", png)[2] == original[2], "swap: the palette changed")
        click_button("undo")
        key("m")
        drag((20, 10), (60, 40))
        click_button("swap-colours")
        inside = before.copy()
        inside.paste(region(expected, (20, 10, 41, 31)), (20, 10))
        png, after = exported()
        check(same(after, inside), "swap: in a selection across blocks")
        against_kolbrix_pack("swapped-selection", png)
        click_button("undo")
        check(same(exported()[1], before), "swap: not one undo step")
        # Kept across a reload like any other edit: a palette read, a flip,
        # a colour swap; each undone after it.
        import_palette("g2.gpl", b"GIMP Palette\n0 0 252\n252 0 0\n")
        key(Keys.ESCAPE)
        click_sheet(70, 20)
        click_button("flip-h")
        click_button("swap-colours")
        kept = saved_files()
        _, kept_sheet = exported()
        time.sleep(1.2)
        reload_page()
        wait_for(lambda: status().startswith("Restored "), "the restore")
        check(status().startswith("Restored sample.idx, sample.raw, sample.pal with 0 unsaved edits") or
              status().startswith("Restored sample.idx, sample.raw, sample.pal with"), f"reload: {status()!r}")
        check(same(exported()[1], kept_sheet), "reload: the sheet after a palette read, a flip and a swap")
        check(saved_files() == kept, "reload: the files after a palette read, a flip and a swap")
        for _ in range(3):
            click_button("undo")
        check(saved_files() == original, "reload: the three edits are not undone to the opened set")
    elif case == "keys":
        # One session by the keys alone, and the same by the mouse: the
        # files saved are the same bytes.
        index, raw = original[0], original[1]

        def active():
            return driver.execute_script("return document.activeElement && document.activeElement.id")

        def tab_to(element_id):
            for _ in range(80):
                if active() == element_id:
                    return
                ActionChains(driver).send_keys(Keys.TAB).perform()
            raise RuntimeError("Tab never reached " + element_id)

        def press(*keys):
            """Keys typed in turn; a tuple is a chord (modifier, key)."""
            chain = ActionChains(driver)
            for k in keys:
                if isinstance(k, tuple):
                    chain = chain.key_down(k[0]).send_keys(k[1]).key_up(k[0])
                else:
                    chain = chain.send_keys(k)
            chain.perform()

        where = [0, 0]

        def cursor_to(x, y):
            keys = []
            for axis, (more, less) in ((0, (Keys.ARROW_RIGHT, Keys.ARROW_LEFT)), (1, (Keys.ARROW_DOWN, Keys.ARROW_UP))):
                d = (x, y)[axis] - where[axis]
                arrow = more if d > 0 else less
                keys += [(Keys.SHIFT, arrow)] * (abs(d) // 8) + [arrow] * (abs(d) % 8)
            where[:] = [x, y]
            if keys:
                press(*keys)

        def choose_colour(k):
            tab_to(f"colour-{k}")
            press(Keys.ENTER)
            tab_to("sheet")

        def swap_with(other):
            tab_to("swap-with")
            press((Keys.CONTROL, "a"), str(other))
            tab_to("swap")
            press(Keys.ENTER)

        def by_keys():
            tab_to("sheet")
            check(driver.find_element(By.CSS_SELECTOR, "#overlay .mark[data-kind=cursor]").is_displayed(),
                  "keys: no cursor on the sheet")
            # The live region says where the cursor is.
            cursor_to(3 * 32 + 5, 16 + 3)
            b, x, y = 16 + 3, 5, 3
            entry = index[2 * (8 * b + y // 8 * 4 + x // 8)] << 8 | index[2 * (8 * b + y // 8 * 4 + x // 8) + 1]
            byte = raw[118 + 32 * entry + (y % 8) * 4 + (x % 8) // 2]
            colour = byte & 15 if x % 2 == 0 else byte >> 4
            check(status() == f"block {b}, x {x}, y {y}, colour {colour}, sub-tile {entry}", f"keys: the live region {status()!r}")
            check(driver.find_element(By.ID, "status").get_attribute("aria-live") == "polite", "keys: no live region")
            choose_colour(3)
            press("b")
            cursor_to(5, 5)
            press(" ")
            press("l")
            cursor_to(10, 2)
            press(" ")
            cursor_to(30, 12)
            press(" ")
            choose_colour(7)
            press("g")
            cursor_to(50, 20)
            press(" ")
            press("u")
            cursor_to(70, 30)
            press((Keys.SHIFT, " "))
            cursor_to(80, 36)
            press((Keys.SHIFT, " "))
            cursor_to(120, 40)  # a first corner taken back
            press("l", " ")
            cursor_to(140, 50)
            press(Keys.ESCAPE)
            press("m")
            cursor_to(0, 0)
            press(" ")
            cursor_to(40, 20)
            press(" ", (Keys.CONTROL, "c"), Keys.ESCAPE)
            cursor_to(200, 100)
            press((Keys.CONTROL, "v"))
            time.sleep(0.3)
            press(Keys.ESCAPE)
            cursor_to(7 * 32 + 4, 4)  # block 7, swapped with 40
            swap_with(40)
            tab_to("save")
            pt.fresh_downloads()
            press(Keys.ENTER)
            return pt.downloaded(names)

        def by_mouse():
            key("b")
            pt.paint([(5, 5)], 3, Z)
            key("l")
            drag((10, 2), (30, 12))
            click_button("colour-7")
            key("g")
            click_sheet(50, 20)
            key("u")
            element, dx, dy = pt.sheet_offset(70, 30, Z)
            chain = ActionChains(driver).key_down(Keys.SHIFT).move_to_element_with_offset(element, dx, dy).click_and_hold()
            element, dx, dy = pt.sheet_offset(80, 36, Z)
            chain.move_to_element_with_offset(element, dx, dy).release().key_up(Keys.SHIFT).perform()
            key("m")
            drag((0, 0), (40, 20))
            key(Keys.CONTROL, "c")
            key(Keys.ESCAPE)
            element, dx, dy = pt.sheet_offset(200, 100, Z)
            ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
            key(Keys.CONTROL, "v")
            time.sleep(0.3)
            key(Keys.ESCAPE)
            click_sheet(7 * 32 + 4, 4)
            field = driver.find_element(By.ID, "swap-with")
            field.clear()
            field.send_keys("40")
            click_button("swap")
            return saved_files()

        pt.open_set(files)
        pt.set_zoom(Z)
        keyed = by_keys()
        check(keyed != original, "keys: the session changed nothing")
        pt.open_set(files)
        pt.set_zoom(Z)
        moused = by_mouse()
        check(keyed == moused, "keys: the session by the keys saved other files than by the mouse")
        check(moused[0] != original[0], "keys: no swap")
    elif case == "touch":
        # A phone: 390 x 844 CSS pixels, touch only.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
        pt.open_set(files)
        pt.set_zoom(Z)
        axe("390 px with a set open")

        def touch(points):
            """One finger along CSS points of the viewport: down, moves, up;
            apart from the touch before, as a hand is (two taps in quick
            succession make one gesture of another kind)."""
            time.sleep(0.4)
            driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [dict(points[0], id=0)]})
            for p in points[1:]:
                driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchMove", "touchPoints": [dict(p, id=0)]})
            driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

        def centre(element_id):
            driver.execute_script("document.getElementById(arguments[0]).scrollIntoView({ block: 'center' });", element_id)
            r = driver.execute_script("return document.getElementById(arguments[0]).getBoundingClientRect().toJSON();",
                                      element_id)
            return {"x": r["x"] + r["width"] / 2, "y": r["y"] + r["height"] / 2}

        def tap(element_id):
            touch([centre(element_id)])

        def on_sheet(x, y):
            driver.execute_script("window.scrollTo(0, 0); const b = document.getElementById('canvas-box');"
                                  "b.scrollLeft = 0; b.scrollTop = 0;")
            r = driver.execute_script("return document.getElementById('sheet').getBoundingClientRect().toJSON();")
            return {"x": r["x"] + x * Z + Z / 2, "y": r["y"] + y * Z + Z / 2}

        def swipe(a, b):
            touch([on_sheet(*a), on_sheet((a[0] + b[0]) // 2, (a[1] + b[1]) // 2), on_sheet(*b)])

        def tap_radio(value):
            driver.execute_script("document.querySelector('input[name=tool][value=' + arguments[0] + ']').id = 'tool-' + arguments[0];",
                                  value)
            tap("tool-" + value)
            check(driver.execute_script("return document.querySelector('input[name=tool]:checked').value") == value,
                  f"touch: the tool {value} not chosen by a tap")

        # The layout: the sheet's box and, fixed under it, the palette, both in
        # the screen without scrolling; nothing wider than the screen.
        driver.execute_script("window.scrollTo(0, 0)")
        box = driver.execute_script("return document.getElementById('canvas-box').getBoundingClientRect().toJSON();")
        palette_box = driver.execute_script("return document.getElementById('palette').getBoundingClientRect().toJSON();")
        check(palette_box["top"] >= box["bottom"] - 1 and palette_box["bottom"] <= 844 and box["top"] < 400 and
              box["height"] > 200, f"touch: at 390 x 844 the sheet {box} and the palette {palette_box}")
        check(driver.execute_script("return document.documentElement.scrollWidth") <= 390, "touch: the page is wider than 390")
        driver.execute_script("window.scrollTo(0, 600)")
        palette_box = driver.execute_script("return document.getElementById('palette').getBoundingClientRect().toJSON();")
        check(palette_box["bottom"] <= 844 and palette_box["top"] >= 700, f"touch: the palette scrolled away {palette_box}")
        # Every control at least 24 x 24 CSS pixels, here and on a desktop.
        small_controls = """return [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
            .filter((e) => e.getClientRects().length).map((e) => [e.id || e.outerHTML.slice(0, 50),
            e.getBoundingClientRect().width, e.getBoundingClientRect().height]).filter(([, w, h]) => w < 24 || h < 24);"""
        check(driver.execute_script(small_controls) == [], f"touch: controls under 24 x 24: {driver.execute_script(small_controls)}")

        _, before = exported()
        # Select by a swipe, copy by its button, tap a place, paste by its button.
        tap_radio("select")
        swipe((3, 2), (36, 18))
        tap("copy")
        touch([on_sheet(150, 60)])
        tap("paste")
        wait_for(lambda: status() == "Pasted the copy of 34 x 17 pixels at (150, 60).", "the paste by its button")
        expected = before.copy()
        expected.paste(region(before, (3, 2, 34, 17)), (150, 60))
        png, after = exported()
        check(same(after, expected), "touch: copy and paste by their buttons")
        # Cut by its button.
        swipe((100, 100), (120, 120))
        tap("cut")
        expected.paste(Image.new("RGBA", (21, 21)), (100, 100))
        png, after = exported()
        check(same(after, expected), "touch: cut by its button")
        # The rectangle, filled with the toggle on, outlined with it off.
        tap_radio("rect")
        tap("colour-6")
        tap("rect-filled")
        check(driver.find_element(By.ID, "rect-filled").get_attribute("aria-pressed") == "true", "touch: rect-filled not on")
        swipe((20, 90), (30, 100))
        tap("rect-filled")
        swipe((50, 90), (60, 100))
        for x in range(20, 31):
            for y in range(90, 101):
                expected.putpixel((x, y), shown_colour(6))
                if x in (20, 30) or y in (90, 100):
                    expected.putpixel((x + 30, y), shown_colour(6))
        png, after = exported()
        check(same(after, expected), "touch: the rectangle with rect-filled on and off")
        against_kolbrix_pack("touch", png)
        for _ in range(4):
            tap("undo")
        check(same(exported()[1], before), "touch: each edit one undo step")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        check(driver.execute_script(small_controls) == [], f"desktop: controls under 24 x 24: {driver.execute_script(small_controls)}")
    elif case == "changes":
        pt.open_set(files)
        pt.set_zoom(Z)
        _, opened_sheet = exported()

        def outlined():
            return sorted(driver.execute_script("""const z = Number(document.getElementById('sheet').dataset.zoom);
                return [...document.querySelectorAll('#overlay .mark[data-kind=changed]')]
                .filter((b) => !b.hidden).map((b) => Math.round(parseFloat(b.style.top) / (16 * z)) * 16 +
                Math.round(parseFloat(b.style.left) / (32 * z)));"""))

        def changed_blocks(a, b):
            return [k for k in range(256) if not same(region(a, (k % 16 * 32, k // 16 * 16, 32, 16)),
                                                       region(b, (k % 16 * 32, k // 16 * 16, 32, 16)))]

        key("b")
        click_button("colour-2")
        pt.paint([(3, 3)], 2, Z)                   # block 0
        pt.paint([(17 % 16 * 32 + 9, 17 // 16 * 16 + 4), (17 % 16 * 32 + 20, 17 // 16 * 16 + 4)], 9, Z)  # block 17
        click_sheet(5 * 32 + 3, 3)                 # a dot in block 5, and block 5 swapped with 40
        field = driver.find_element(By.ID, "swap-with")
        field.clear()
        field.send_keys("40")
        click_button("swap")
        _, edited = exported()
        expected = changed_blocks(opened_sheet, edited)
        check(set(expected) == {0, 5, 17, 40}, f"changes: the blocks the edits changed are {expected}")
        click_button("show-changes")
        check(outlined() == expected, f"changes: outlined {outlined()}, not {expected}")
        check(status() == "Changed blocks: 4 of 256 since the set was opened: 0, 5, 17, 40.", f"changes: {status()!r}")
        axe("the changes outlined")
        click_button("undo")  # the swap: block 5 keeps its dot
        check(outlined() == [0, 5, 17], f"changes after an undo: {outlined()}")
        check(status() == "Changed blocks: 3 of 256 since the set was opened: 0, 5, 17.", f"changes after an undo: {status()!r}")
        click_button("undo")
        click_button("undo")  # back to the open but for block 0
        check(outlined() == [0], f"changes after undoing to one block: {outlined()}")
        # A pixel set back by hand is no change.
        pt.paint([(3, 3)], next(k for k in range(16) if shown_colour(k) == opened_sheet.getpixel((3, 3)) or
                                (k == 0 and opened_sheet.getpixel((3, 3))[3] == 0)), Z)
        check(outlined() == [], f"changes: a pixel set back by hand still outlined: {outlined()}")
        # A save is the new start; after a reload the changes since it are outlined.
        pt.paint([(100, 100)], 2, Z)
        saved_files()
        check(outlined() == [] and status().endswith("Handed sample.idx, sample.raw, sample.pal to the browser's downloads; "
                                                     "if it asks whether this page may download several files, allow "
                                                     "it, or use Save as .zip"), f"changes: after a save {status()!r}")
        click_button("show-changes")
        click_button("show-changes")
        check(status() == "No block changed since the set was last saved.", f"changes after a save: {status()!r}")
        pt.paint([(200, 200)], 2, Z)
        check(outlined() == [12 * 16 + 6], f"changes after the save: {outlined()}")
        _, after_save = exported()
        time.sleep(0.5)
        reload_page()
        wait_for(lambda: status().startswith("Restored "), "the restore")
        pt.set_zoom(Z)
        click_button("show-changes")
        check(outlined() == [12 * 16 + 6], f"changes after a reload: {outlined()}")
        check(status().startswith("Changed blocks: 1 of 256 since the set was last saved"), f"after a reload: {status()!r}")
        # The original shown in place of the edits, and nothing drawn then.
        click_button("show-original")
        check(not same(pt.canvas(), pt.expected_canvas(exported()[0])), "show-original: the sheet did not change")
        saved_sheet = after_save.copy()
        saved_sheet.putpixel((200, 200), opened_sheet.getpixel((200, 200)))  # the one edit since the save
        png_saved = io.BytesIO()
        saved_sheet.save(png_saved, "PNG")
        check(same(pt.canvas(), pt.expected_canvas(png_saved.getvalue())), "show-original: not the set as last saved")
        axe("the original shown")
        pt.paint([(300, 30)], 5, Z)
        key(Keys.SHIFT, "h")
        check(same(exported()[1], after_save), "show-original: a tool drew")
        click_button("show-original")
        check(same(pt.canvas(), pt.expected_canvas(exported()[0])), "show-original off: the edits are not shown again")
        # Every other way to edit refuses too while the original is shown,
        # and the sheet stays the original: the keys and buttons of the
        # selection, the block swap, a colour set, a palette imported.
        key("m")
        drag((0, 0), (31, 15))  # block 0 selected, and in the pane
        key(Keys.CONTROL, "c")
        click_button("colour-2")
        edits_png, edits_sheet = exported()
        click_button("show-original")
        view = pt.canvas()
        pal_path = os.path.join(work, "refused.pal")
        with open(pal_path, "wb") as f:
            f.write(bytes(range(10, 58)))

        def swap_with_40():
            field = driver.find_element(By.ID, "swap-with")
            field.clear()
            field.send_keys("40")
            click_button("swap")

        def set_colour():
            field = driver.find_element(By.ID, "colour-r")
            field.clear()
            field.send_keys("1")
            click_button("colour-set")

        refused = "The original is shown: turn show-original off to edit."
        for what, act in (("Ctrl+X", lambda: key(Keys.CONTROL, "x")), ("Ctrl+V", lambda: key(Keys.CONTROL, "v")),
                          ("the cut button", lambda: click_button("cut")), ("the paste button", lambda: click_button("paste")),
                          ("swap", swap_with_40), ("colour-set", set_colour),
                          ("palette-import", lambda: driver.find_element(By.ID, "palette-import").send_keys(pal_path))):
            pt.clear_status()
            act()
            wait_for(lambda: status(), f"show-original: the answer to {what}")
            time.sleep(0.3)  # a paste's timer, a file's read
            check(status() == refused, f"show-original: {what} said {status()!r}")
            check(driver.find_element(By.ID, "show-original").is_selected(), f"show-original: {what} turned it off")
            check(same(pt.canvas(), view), f"show-original: {what} drew on the original")
        check(exported()[0] == edits_png, "show-original: an edit was made while the original was shown")
        check(pt.set_name() == "sample.idx, sample.raw, sample.pal (unsaved)", f"show-original: the name {pt.set_name()!r}")
        click_button("show-original")
        check(same(pt.canvas(), pt.expected_canvas(edits_png)), "show-original off after the refusals: not the edits")
    elif case == "bytes":
        def decoded(data, at, colours):
            """Written apart from the page: 16 x 32 sub-tiles of 32 bytes from
            at, eight rows of four bytes, the left pixel in the low nibble;
            colour 0 and rows the data cannot fill transparent."""
            im = Image.new("RGBA", (128, 256))
            px = im.load()
            for t in range(16 * 32):
                base = at + 32 * t
                for y in range(8):
                    row = base + 4 * y
                    if row + 4 > len(data):
                        continue
                    for x in range(8):
                        byte = data[row + x // 2]
                        n = byte & 15 if x % 2 == 0 else byte >> 4
                        if n:
                            px[t % 16 * 8 + x, t // 16 * 8 + y] = colours[n]
            return im

        def view():
            url = driver.execute_script("return document.getElementById('bytes-view').toDataURL('image/png');")
            return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")

        def go(at):
            field = driver.find_element(By.ID, "bytes-at")
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(at, Keys.TAB)
            return int(driver.find_element(By.ID, "bytes-view").get_attribute("data-at"))

        def shown_at():
            return int(driver.find_element(By.ID, "bytes-view").get_attribute("data-at"))

        from selenium.webdriver.support.ui import Select
        grey = [(k * 17, k * 17, k * 17, 255) for k in range(16)]
        colours = [shown_colour(k) for k in range(16)]
        # A container around the three files as RNC streams, the RAW file's
        # also stored plain; no set open: grey levels.
        folder = os.path.join(work, "bytes")
        container, data, offsets = make_container(folder)
        raw_plain_at = len(data) + 0x41
        data = data + b"\x00" * 0x41 + original[1] + b"\xff" * 0x203
        with open(container, "wb") as f:
            f.write(data)
        open_container(container)
        click_button("view-bytes")
        check(driver.find_element(By.ID, "view-bytes").get_attribute("aria-expanded") == "true", "bytes: the panel's state")
        axe("the bytes view open")
        source = Select(driver.find_element(By.ID, "bytes-source"))
        values = [o.get_attribute("value") for o in source.options]
        check(values == ["container"] + [f"stream:0x{o:08x}" for o in offsets], f"bytes: the sources without a set {values}")
        for at in ("0", "0x1001", str(offsets[1] + 3)):
            got = go(at)
            check(same(view(), decoded(data, got, grey)), f"bytes: the container at {at} in grey")
        # With a set: its colours; the set's files and the streams unpacked.
        pt.open_set(files)
        values = [o.get_attribute("value") for o in source.options]
        check(values[:3] == ["file:0", "file:1", "file:2"] and len(values) == 7, f"bytes: the sources with a set {values}")
        source.select_by_value("file:1")
        for at, expected_at in (("118", 118), ("0x77", 119), ("121", 121), ("0", 0)):
            check(go(at) == expected_at, f"bytes: the offset {at}")
            check(same(view(), decoded(original[1], expected_at, colours)), f"bytes: the RAW file at {at}")
        # At the data block's start, sub-tile n of the view is sub-tile n of
        # the set: as kolbrix's own sheet shows it wherever the index names it.
        go("118")
        shown_view = view()
        _, native_png = pt.native(files, os.path.join(work, "native-sheet"))
        native_sheet = Image.open(io.BytesIO(native_png)).convert("RGBA")
        compared = 0
        for k in range(2048):
            entry = original[0][2 * k] << 8 | original[0][2 * k + 1]
            if entry >= 16 * 32:
                continue
            b, place = k // 8, k % 8
            sx, sy = b % 16 * 32 + place % 4 * 8, b // 16 * 16 + place // 4 * 8
            tile = region(shown_view, (entry % 16 * 8, entry // 16 * 8, 8, 8))
            check(opaque_same(tile, region(native_sheet, (sx, sy, 8, 8))),
                  f"bytes: sub-tile {entry} in the view is not block {b}'s place {place} in kolbrix's sheet")
            compared += 1
        check(compared > 500, f"bytes: only {compared} sub-tiles compared with kolbrix's sheet")
        source.select_by_value(f"stream:0x{offsets[1]:08x}")
        for at in (118 + 32 * 5, 118 + 32 * 5 + 1, 22400):
            go(str(at))
            check(same(view(), decoded(original[1], at, colours)), f"bytes: the RAW stream unpacked at {at}")
        # The keys step by a byte, a row of bytes, a sub-tile, a row of
        # sub-tiles and a screen; the field follows.
        go("1000")
        canvas_element = driver.find_element(By.ID, "bytes-view")
        driver.execute_script("arguments[0].focus()", canvas_element)
        for keys, delta in (((Keys.ARROW_RIGHT,), 1), ((Keys.ARROW_LEFT,), -1), ((Keys.ARROW_DOWN,), 4),
                            ((Keys.SHIFT, Keys.ARROW_RIGHT), 32), ((Keys.SHIFT, Keys.ARROW_DOWN), 512),
                            ((Keys.PAGE_DOWN,), 16384), ((Keys.PAGE_UP,), -16384), ((Keys.SHIFT, Keys.ARROW_UP), -512)):
            at = shown_at()
            chain = ActionChains(driver)
            if len(keys) == 2:
                chain.key_down(keys[0]).send_keys(keys[1]).key_up(keys[0]).perform()
            else:
                chain.send_keys(keys[0]).perform()
            check(shown_at() == at + delta, f"bytes: a step of {delta} went to {shown_at()} from {at}")
        check(driver.find_element(By.ID, "bytes-at").get_attribute("value") == f"0x{shown_at():X}", "bytes: the field")
        check(same(view(), decoded(original[1], shown_at(), colours)), "bytes: after the keys")
        # The offset of the sub-tile under the pointer.
        rect = canvas_element.rect
        ActionChains(driver).move_to_element_with_offset(canvas_element, int(-rect["width"] / 2 + 3 * rect["width"] / 16 + 2),
                                                         int(-rect["height"] / 2 + 2 * rect["height"] / 32 + 2)).perform()
        at = shown_at() + 32 * (2 * 16 + 3)
        check(driver.find_element(By.ID, "bytes-pointer").text == f"The sub-tile under the pointer starts at 0x{at:X} ({at}).",
              f"bytes: the pointer's offset: {driver.find_element(By.ID, 'bytes-pointer').text!r}")
        # The container's plain bytes from an offset as the RAW file's data
        # block: proposed, opened, the same sheet as the RAW file's own.
        source.select_by_value("file:1")
        sheet_of_set = pt.canvas()
        click_button("bytes-use-as-raw")
        check(status().startswith("Error: show the container itself"), f"bytes: use as RAW from a file: {status()!r}")
        source.select_by_value("container")
        go("100")
        click_button("bytes-use-as-raw")
        check(status().startswith("Error: the RAW file's 118-byte header must fit before the offset"), f"use as RAW at 100: {status()!r}")
        go(str(raw_plain_at + 118))
        click_button("bytes-use-as-raw")
        length = min(118 + 1799 * 32, len(data) - raw_plain_at)
        check(status() == f"Proposed the RAW part: plain at 0x{raw_plain_at:X}, {length} bytes (its data block from "
                          f"0x{raw_plain_at + 118:X}). Open the set takes it.", f"bytes: use as RAW: {status()!r}")
        check(driver.find_element(By.ID, "container-raw").get_attribute("value") == "plain" and
              driver.find_element(By.ID, "container-raw-at").get_attribute("value") == f"0x{raw_plain_at:X}",
              "bytes: the RAW part proposed")
        Select(driver.find_element(By.ID, "container-idx")).select_by_value(f"0x{offsets[0]:08x}")
        Select(driver.find_element(By.ID, "container-pal")).select_by_value(f"0x{offsets[2]:08x}")
        click_button("container-open")
        wait_for(lambda: "256 blocks" in status(), "the set from the proposed parts")
        check(same(pt.canvas(), sheet_of_set), "bytes: the RAW part taken from the view does not show the set")
        # Speed: every step in the 4 MiB container under a frame.
        timings = driver.execute_script("return window.kolbrixTimings.bytesStep")
        check(len(timings) > 10, f"bytes: {len(timings)} steps timed")
    elif case == "clipboard":
        driver.set_script_timeout(20)
        pt.open_set(files)
        pt.set_zoom(Z)
        _, before = exported()

        def put_picture(colour, size):
            """A picture put on the system clipboard, as another program would."""
            return driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const c = document.createElement('canvas');
                c.width = arguments[1]; c.height = arguments[2];
                const g = c.getContext('2d');
                g.fillStyle = arguments[0];
                g.fillRect(0, 0, c.width, c.height);
                c.toBlob((b) => navigator.clipboard.write([new ClipboardItem({ 'image/png': b })])
                    .then(() => done('ok'), (e) => done(String(e))));""", colour, *size)

        def system_picture():
            url = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                navigator.clipboard.read().then(async (items) => {
                    const blob = await items[0].getType('image/png');
                    const r = new FileReader();
                    r.onload = () => done(r.result);
                    r.readAsDataURL(blob);
                }, (e) => done('refused: ' + e));""")
            if not url.startswith("data:"):
                return url
            return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")

        def point_at(x, y):
            element, dx, dy = pt.sheet_offset(x, y, Z)
            ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()

        def block_box(b):
            return (b % 16 * 32, b // 16 * 16, 32, 16)

        driver.execute_cdp_cmd("Browser.grantPermissions", {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        # A stale screenshot on the clipboard; block 0 copied with select and
        # pasted at block 17: the page's copy, the newest, is pasted.
        check(put_picture("#0AC81E", (10, 10)) == "ok", "clipboard: the stale picture could not be put there")
        key("m")
        drag((0, 0), (31, 15))
        key(Keys.CONTROL, "c")
        wait_for(lambda: status().startswith("Copied 32 x 16 pixels"), "the copy")
        check(status() == "Copied 32 x 16 pixels, here and on the system clipboard as a PNG in the set's colours.",
              f"clipboard: the copy {status()!r}")
        # What the page put there, read by Pillow: block 0 in the set's colours, colour 0 transparent.
        on_clipboard = system_picture()
        check(not isinstance(on_clipboard, str) and opaque_same(on_clipboard, region(before, block_box(0))),
              f"clipboard: the system clipboard does not hold block 0: {on_clipboard}")
        check(isinstance(on_clipboard, str) or any(p[3] == 0 for p in on_clipboard.getdata()) ==
              any(p[3] == 0 for p in region(before, block_box(0)).getdata()), "clipboard: colour 0 is not transparent")
        key(Keys.ESCAPE)
        point_at(*block_box(17)[:2])
        key(Keys.CONTROL, "v")
        time.sleep(0.5)
        check(not status().startswith("Error"), f"clipboard: the paste over a stale picture: {status()!r}")
        expected = before.copy()
        expected.paste(region(before, block_box(0)), block_box(17)[:2])
        check(same(exported()[1], expected), "clipboard: block 17 is not block 0 after the paste")
        # Another program's picture, put there after the page's copy: newer,
        # so it is pasted (its colours are the set's).
        colour7 = "#" + "".join(f"{v:02X}" for v in shown_colour(7)[:3])
        check(put_picture(colour7, (4, 2)) == "ok", "clipboard: the other program's picture")
        key(Keys.ESCAPE)
        point_at(400, 200)
        key(Keys.CONTROL, "v")
        wait_for(lambda: status().startswith("Pasted a picture of 4 x 2"), "the newer picture pasted")
        for x in range(4):
            for y in range(2):
                expected.putpixel((400 + x, 200 + y), shown_colour(7))
        check(same(exported()[1], expected), "clipboard: the newer picture")
        # The paste button reads the clipboard the same way.
        key(Keys.ESCAPE)
        click_sheet(300, 150)
        click_button("paste")
        wait_for(lambda: status().startswith("Pasted a picture of 4 x 2 pixels at (300, 150)"), "the paste button's picture")
        # Clipboard access refused: the copy stays the page's own, and is
        # what is pasted, whatever stale picture the clipboard holds.
        check(put_picture("#0AC81E", (10, 10)) == "ok", "clipboard: the second stale picture")
        for name in ("clipboard-read", "clipboard-write"):
            driver.execute_cdp_cmd("Browser.setPermission", {"permission": {"name": name}, "setting": "denied"})
        _, before_refused = exported()
        key(Keys.ESCAPE)
        drag(block_box(2)[:2], (2 * 32 + 31, 15))
        key(Keys.CONTROL, "x")
        wait_for(lambda: status().startswith("Copied 32 x 16 pixels here; the system clipboard refused the picture"),
                 "the refused copy")
        key(Keys.ESCAPE)
        point_at(*block_box(20)[:2])
        key(Keys.CONTROL, "v")
        time.sleep(0.5)
        check(not status().startswith("Error"), f"clipboard refused: the paste {status()!r}")
        expected = before_refused.copy()
        expected.paste(Image.new("RGBA", (32, 16)), block_box(2)[:2])
        expected.paste(region(before_refused, block_box(2)), block_box(20)[:2])
        check(same(exported()[1], expected), "clipboard refused: block 20 is not the cut block 2")
        key(Keys.ESCAPE)
        click_sheet(*block_box(21)[:2])
        click_button("paste")
        wait_for(lambda: status() == f"Pasted the copy of 32 x 16 pixels at {block_box(21)[:2]}.", "the paste button's copy")
        expected.paste(region(before_refused, block_box(2)), block_box(21)[:2])
        check(same(exported()[1], expected), "clipboard refused: the paste button")
    elif case == "shared":
        # With edit-shared, an area's edit writes each sub-tile pixel once,
        # worked out from the set before it: where two places of one sub-tile
        # would get different numbers, the later in sheet order wins, and
        # every place that shows the sub-tile shows that. The model here
        # reads the index and the RAW file's size itself.
        index, raw = original[0], original[1]
        table = [struct.unpack(">H", index[2 * i:2 * i + 2])[0] if 2 * i + 2 <= len(index) else None
                 for i in range(2048)]
        datasize = len(raw) - 118

        def subtile_pixel(x, y):
            e = table[(y // 16 * 16 + x // 32) * 8 + (y % 16) // 8 * 4 + (x % 32) // 8]
            return None if e is None or e > 1798 or e * 32 + 32 > datasize else (e, y % 8, x % 8)

        keys = {(x, y): subtile_pixel(x, y) for y in range(256) for x in range(512)}

        def model(before, targets):
            after, last = dict(before), {}
            for x, y, n in targets:
                k = keys[(x, y)]
                if k is None:
                    after[(x, y)] = n
                else:
                    last[k] = n
            for xy, k in keys.items():
                if k in last:
                    after[xy] = last[k]
            return after

        def numbers():
            png, _ = exported()
            im = Image.open(io.BytesIO(png))
            check(im.mode == "P", f"shared: the exported sheet is {im.mode}, not colour numbers")
            data = [0 if v == 255 else v for v in im.getdata()]  # colour 0 is exported as index 255
            return {(x, y): data[y * 512 + x] for y in range(256) for x in range(512)}

        def tick(element_id):
            if not driver.find_element(By.ID, element_id).is_selected():
                click_button(element_id)

        def changed_blocks(a, b):
            return sorted({y // 16 * 16 + x // 32 for (x, y) in a if a[(x, y)] != b[(x, y)]})

        def outlined():
            return sorted(driver.execute_script("""const z = Number(document.getElementById('sheet').dataset.zoom);
                return [...document.querySelectorAll('#overlay .mark[data-kind=changed]')]
                .filter((b) => !b.hidden).map((b) => Math.round(parseFloat(b.style.top) / (16 * z)) * 16 +
                Math.round(parseFloat(b.style.left) / (32 * z)));"""))

        pt.open_set(files)
        pt.set_zoom(Z)
        tick("edit-shared")
        before = numbers()
        shared_places = sum(1 for k in keys.values() if k is not None)
        check(len(set(k for k in keys.values() if k is not None)) < shared_places, "shared: the sample shares no sub-tile")
        for field, value in (("swap-colour-a", "1"), ("swap-colour-b", "2")):
            e = driver.find_element(By.ID, field)
            e.clear()
            e.send_keys(value)

        def area(x0, y0, w, h, source):
            return [(x, y, source(x, y)) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]

        def select(box):
            key(Keys.ESCAPE)
            key("m")
            drag(box[:2], (box[0] + box[2] - 1, box[1] + box[3] - 1))

        def swap():
            click_button("swap-colours")

        def flip_all():
            key(Keys.CONTROL, "a")
            click_button("flip-h")

        def rotate():
            select((16, 8, 64, 64))
            click_button("rotate")

        def arrow():
            select((60, 10, 10, 12))
            key(Keys.ARROW_RIGHT)

        def paste():
            select((0, 0, 256, 128))
            key(Keys.CONTROL, "c")
            key(Keys.ESCAPE)
            element, dx, dy = pt.sheet_offset(8, 0, Z)
            ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
            key(Keys.CONTROL, "v")
            wait_for(lambda: status().startswith("Pasted the copy of 256 x 128 pixels at (8, 0)"), "the paste")

        def moved(x, y):
            if 61 <= x < 71 and 10 <= y < 22:
                return before[(x - 1, y)]
            return 0 if 60 <= x < 70 and 10 <= y < 22 else before[(x, y)]

        swapped = {1: 2, 2: 1}
        operations = [
            ("swap-colours", swap, [(x, y, swapped[before[(x, y)]]) for y in range(256) for x in range(512)
                                    if before[(x, y)] in swapped]),
            ("Ctrl+A flip-h", flip_all, area(0, 0, 512, 256, lambda x, y: before[(511 - x, y)])),
            ("rotate 64 x 64", rotate, area(16, 8, 64, 64, lambda x, y: before[(16 + (y - 8), 8 + 63 - (x - 16))])),
            ("an arrow move", arrow, area(60, 10, 11, 12, moved)),
            ("a paste at (8, 0)", paste, area(8, 0, 256, 128, lambda x, y: before[(x - 8, y)])),
        ]
        for what, act, targets in operations:
            expected = model(before, targets)
            check(expected != before, f"shared: {what}: the model changes nothing")
            clear_count = sum(1 for xy in before if expected[xy] != before[xy])
            act()
            live = numbers()
            wrong = sum(1 for xy in before if live[xy] != expected[xy])
            check(wrong == 0, f"shared: {what}: {wrong} pixels unlike the model, such as " +
                  str([(xy, live[xy], expected[xy]) for xy in before if live[xy] != expected[xy]][:5]))
            if what == "swap-colours":
                check(status() == f"Swapped colours 1 and 2 in the whole sheet: {clear_count} pixels changed.",
                      f"shared: swap: {status()!r}")
            click_button("undo")
            check(numbers() == before, f"shared: {what}: undone, not the sheet as opened")
            check(saved_files() == original, f"shared: {what}: undone, not the files as opened")
            click_button("redo")
            check(numbers() == live, f"shared: {what}: redone, not as the edit")
            time.sleep(1.2)
            reload_page()
            wait_for(lambda: status().startswith("Restored "), "the restore")
            pt.set_zoom(Z)
            check(numbers() == live, f"shared: {what}: after a reload, not as the edit")
            click_button("undo")
            check(saved_files() == original, f"shared: {what}: undone after a reload, not the files as opened")
            tick("edit-shared")
        # What changed, outlined, is the same after a reload.
        arrow()
        expected = model(before, operations[3][2])
        tick("show-changes")
        blocks = changed_blocks(before, expected)
        said = status()
        check(outlined() == blocks, f"shared: changes outlined {outlined()}, not {blocks}")
        check(said.startswith(f"Changed blocks: {len(blocks)} of 256 since the set was"), f"shared: changes: {said!r}")
        time.sleep(1.2)
        reload_page()
        wait_for(lambda: status().startswith("Restored "), "the restore")
        pt.set_zoom(Z)
        if driver.find_element(By.ID, "show-changes").is_selected():
            click_button("show-changes")
        click_button("show-changes")
        check(outlined() == blocks, f"shared: changes outlined after a reload {outlined()}, not {blocks}")
        check(status().split(" since ")[0] == said.split(" since ")[0] and status().split(": ")[-1] == said.split(": ")[-1],
              f"shared: changes after a reload: {status()!r}, not {said!r}")
        # The set as it was, shown in place of the shared edits: as opened.
        click_button("show-original")
        check(same(pt.canvas(), pt.expected_canvas(pt.native(files, os.path.join(work, "native-shared"))[1])),
              "shared: show-original after a reload is not the set as opened")
        click_button("show-original")
    problems = pt.browser_problems()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()

print(f"{case}: {len(pt.failures)} failure(s)")
sys.exit(1 if pt.failures else 0)
