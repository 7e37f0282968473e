#!/usr/bin/python3
"""The page in headless Chromium, driven by Selenium, against the programs.

usage: page_test.py CASE PAGE KOLBRIX KOLBRIX_PACK KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR

CASE is one of: sets, edit, damaged, keep, tools. Each opens sets through the page's
file input and compares what it shows and saves with what kolbrix and
kolbrix-pack make of the same files: the status text, the canvas pixels,
the exported PNG byte for byte, edits and undo saved byte for byte, and
damaged files with their message. No network request and no error in the
browser's console are allowed in any case.
"""
import base64
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import time

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import page_support as ps
import chromium  # noqa: E402  (web/chromium.py, on the path page_support puts it on)
from page_support import (OVERLAP_NOTE, browser_problems, canvas, check, click_button, copy_set, downloaded,
                          expected_canvas, expected_status, fresh_downloads, kolbrix_words, literal_stream,
                          make_sets, md_checksum, native, open_set, paint, rows, set_zoom, sheet_offset, status,
                          wait_for, write_set)

case, page, kolbrix, kolbrix_pack, kolbrix_rnc, sample_tool, work = sys.argv[1:8]
failures = ps.failures
downloads = ps.begin(work, kolbrix=kolbrix, kolbrix_pack=kolbrix_pack, kolbrix_rnc=kolbrix_rnc, sample_tool=sample_tool)
driver = ps.start("file://" + os.path.abspath(page), network=True)

# ---------------------------------------------------------------------------

try:
    sets = make_sets()
    if case == "sets":
        for name, files in sets.items():
            streams = name == "RNC streams"
            out, sheet_png = native(sets["sample"] if streams else files,
                                    os.path.join(work, "native", name.replace(" ", "_")))
            shown = open_set(files, raw=True)
            check(shown.split("\n")[0] == ", ".join(os.path.basename(f) for f in files) +
                  ": 256 blocks, 1799 sub-tiles, 16 colours", f"{name}: the first line of {shown!r}")
            check((OVERLAP_NOTE in shown) == ("Bytes overlapping" in shown), f"{name}: the note on overlap")
            shown = kolbrix_words(shown)
            expected = expected_status(out).rstrip("\n")
            if streams:
                expected = ("sample.pal is an RNC stream (method 2): unpacked to 48 bytes; it is packed again when "
                            "saved.\nThe data block of sample.raw is an RNC stream (method 1): unpacked to 22400 bytes; "
                            "it is packed again when saved.\n") + expected
            check(shown == expected, f"{name}: status {shown!r}, not {expected!r}")
            set_zoom(1)
            check(list(canvas().getdata()) == list(expected_canvas(sheet_png).getdata()), f"{name}: the canvas")
            # Zoomed, the browser scales the same drawing: 512 x 3 by 256 x 3
            # CSS pixels.
            set_zoom(3)
            check(list(canvas().getdata()) == list(expected_canvas(sheet_png).getdata()), f"{name}: the canvas at zoom 3")
            rect = driver.find_element(By.ID, "sheet").rect
            check((rect["width"], rect["height"]) == (1536, 768), f"{name}: the sheet at zoom 3 is {rect}")
            fresh_downloads()
            click_button("export-png")
            (png,) = downloaded(["sheet.png"])
            check(png == sheet_png, f"{name}: the exported PNG differs from kolbrix --png --sheet")
            # Saved unchanged: the files as they were opened, byte for byte
            # (a short index file and streams of another packer included).
            fresh_downloads()
            click_button("save")
            saved = downloaded([os.path.basename(f) for f in files])
            check(saved == [open(f, "rb").read() for f in files], f"{name}: saving an unchanged set changed it")
            # An edit of one pixel (zoom 3, the pixel at (3, 3) to a colour it
            # does not have): what kolbrix-pack makes of the edited sheet.
            # The set kolbrix-pack packs onto is the unpacked one for the
            # streams, whose saved files are packed again as they came.
            shown_then = Image.open(io.BytesIO(sheet_png)).convert("RGBA").getpixel((3, 3))
            palette = open(sets["sample"][2] if streams else files[2], "rb").read()
            colour = next(k for k in range(1, 16)
                          if shown_then[3] == 0 or tuple((4 * palette[3 * k + c]) & 255 for c in range(3)) != shown_then[:3])
            paint([(3, 3)], colour, 3)
            fresh_downloads()
            click_button("save")
            edited = downloaded([os.path.basename(f) for f in files])
            fresh_downloads()
            click_button("export-png")
            (edited_png,) = downloaded(["sheet.png"])
            folder = os.path.join(work, "packed", name.replace(" ", "_"))
            again = copy_set(sets["sample"] if streams else files, folder)
            with open(os.path.join(folder, "edited.png"), "wb") as f:
                f.write(edited_png)
            subprocess.run([kolbrix_pack, "--sheet", "edited.png"] + [os.path.basename(p) for p in again], cwd=folder,
                           stdout=subprocess.DEVNULL, check=True)
            expected_files = [open(p, "rb").read() for p in again]
            if not streams:
                check(edited_png != sheet_png, f"{name}: the edit did not change the sheet")
                check(edited == expected_files, f"{name}: an edit differs from kolbrix-pack")
                continue
            # The streams: the PAL (unchanged) as it came; the RAW file's data
            # block packed again with method 1, unpacking to kolbrix-pack's.
            check(edited[2] == open(files[2], "rb").read(), f"{name}: the unchanged PAL stream was not kept")
            check(edited[0] == expected_files[0], f"{name}: the index differs from kolbrix-pack's")
            check(edited[1][118:122] == b"RNC\x01", f"{name}: the RAW data block is not packed with method 1")
            target = os.path.join(work, "saved.raw")
            with open(target, "wb") as f:
                f.write(edited[1])
            subprocess.run([kolbrix_rnc, "unpack", "--offset", "118", target, target + ".out"], check=True,
                           stdout=subprocess.DEVNULL)
            check(edited[1][:118] + open(target + ".out", "rb").read() == expected_files[1],
                  f"{name}: the saved RAW file does not unpack to kolbrix-pack's")

    elif case == "edit":
        files = sets["sample"]
        open_set(files)
        z = 2
        set_zoom(z)
        # A click, a drag along a line, and a fill inside block 37.
        paint([(40, 3)], 3, z)
        paint([(100, 100), (130, 110)], 12, z)
        driver.find_element(By.CSS_SELECTOR, "input[value=fill]").click()
        paint([(37 % 16 * 32 + 5, 37 // 16 * 16 + 5)], 0, z)
        driver.find_element(By.CSS_SELECTOR, "input[value=pencil]").click()
        fresh_downloads()
        click_button("export-png")
        (edited_png,) = downloaded(["sheet.png"])
        edited = Image.open(io.BytesIO(edited_png)).convert("RGBA")
        out, original_png = native(files, os.path.join(work, "native", "edit"))
        original = Image.open(io.BytesIO(original_png)).convert("RGBA")
        palette = open(files[2], "rb").read()
        check(edited.getpixel((40, 3))[:3] == tuple(4 * palette[9 + c] for c in range(3)), "edit: the click")
        check(edited.getpixel((115, 105))[:3] == tuple(4 * palette[36 + c] for c in range(3)), "edit: the drag")
        changed = sum(1 for a, b in zip(edited.getdata(), original.getdata()) if a != b)
        check(changed > 10, f"edit: only {changed} pixels changed")
        # The set saved by the page against kolbrix-pack on the edited sheet.
        fresh_downloads()
        click_button("save")
        saved = downloaded([os.path.basename(f) for f in files])
        packed = copy_set(files, os.path.join(work, "packed"))
        with open(os.path.join(work, "packed", "edited.png"), "wb") as f:
            f.write(edited_png)
        got = subprocess.run([kolbrix_pack, "--sheet", "edited.png"] + [os.path.basename(p) for p in packed],
                             cwd=os.path.join(work, "packed"), stdout=subprocess.PIPE, text=True)
        check(got.returncode == 0, "edit: kolbrix-pack: " + got.stdout)
        check(saved == [open(p, "rb").read() for p in packed], "edit: the page's files differ from kolbrix-pack's")
        check(saved[1] != open(files[1], "rb").read(), "edit: the RAW file did not change")
        # Undo back to the opened files; redo to the edit again.
        for _ in range(3):
            click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded([os.path.basename(f) for f in files]) == [open(f, "rb").read() for f in files],
              "edit: undo does not give back the opened files")
        for _ in range(3):
            click_button("redo")
        fresh_downloads()
        click_button("save")
        check(downloaded([os.path.basename(f) for f in files]) == saved, "edit: redo does not give the edit again")
        # An import of a re-saved picture as kolbrix-pack reads it.
        im = Image.open(io.BytesIO(original_png)).convert("RGBA").crop((32 * 9, 0, 32 * 10, 16))
        im.putpixel((1, 1), tuple(4 * palette[21 + c] for c in range(3)) + (255,))
        picture = os.path.join(work, "pic0009.png")
        im.quantize(method=Image.Quantize.FASTOCTREE).save(picture)
        driver.find_element(By.ID, "import").send_keys(picture)
        wait_for(lambda: status().startswith("Read pic0009.png."), "the import")
        check(status().startswith("Read pic0009.png. Blocks changed: 1 of 256."), "edit: import: " + status())

        # A palette edit: colour 5 to 10, 20, 30.
        click_button("colour-5")
        for c, v in zip("rgb", (10, 20, 30)):
            e = driver.find_element(By.ID, "colour-" + c)
            e.clear()
            e.send_keys(str(v))
        click_button("colour-set")
        fresh_downloads()
        click_button("save")
        pal = downloaded([os.path.basename(files[2])])[0]
        check(pal[15:18] == bytes([10, 20, 30]) and pal[:15] == palette[:15], "edit: the palette edit")
    elif case == "keep":
        # Never losing work: a failed open over an edited set, the question
        # before another set replaces unsaved edits, and the set's name.
        files = sets["sample"]
        names = [os.path.basename(f) for f in files]
        original = [open(f, "rb").read() for f in files]
        open_set(files)
        check(driver.find_element(By.ID, "set-name").text == ", ".join(names), "keep: the set's name")
        check(driver.title.startswith(", ".join(names)), f"keep: the title {driver.title!r}")
        z = 2
        set_zoom(z)
        paint([(40, 3)], 3, z)
        fresh_downloads()
        click_button("save")
        first_edit = downloaded(names)
        check(first_edit != original, "keep: the first edit changed nothing")
        paint([(300, 100)], 12, z)  # not saved

        def answer(button):
            wait_for(lambda: driver.find_elements(By.ID, button), "the question " + button)
            click_button(button)

        bad = write_set(os.path.join(work, "bad"), original[0], b"\x07" * 100, original[2])
        driver.execute_script("document.getElementById('status').textContent = '';")
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in bad))
        answer("replace-yes")
        shown = wait_for(lambda: status() if "stays open" in status() else "", "the failed open")
        check(shown.startswith("Error: RAW image file a.raw is shorter than"), f"keep: failed open: {shown!r}")
        check(shown.endswith("The set that was open stays open, with its edits: " + ", ".join(names) + "."),
              f"keep: failed open: {shown!r}")
        check(driver.find_element(By.ID, "set-name").text == ", ".join(names) + " (unsaved)",
              "keep: the name after a failed open")
        # Still open, editable, with its undo history.
        paint([(301, 100)], 12, z)
        fresh_downloads()
        click_button("save")
        both_edits = downloaded(names)
        check(both_edits != first_edit, "keep: an edit after the failed open changed nothing")
        click_button("undo")
        click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == first_edit, "keep: undo after the failed open")
        click_button("redo")
        click_button("redo")
        # Another set over unsaved edits: kept when the answer is no ...
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in files))
        answer("replace-no")
        wait_for(lambda: status().startswith("Kept "), "the kept set")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == both_edits, "keep: the set kept over a second open")
        paint([(302, 100)], 12, z)
        # ... replaced when it is yes.
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in files))
        answer("replace-yes")
        wait_for(lambda: "Extraction complete" in status(), "the new set")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == original, "keep: the set opened in the place of the edited one")
        # No question when nothing is unsaved.
        shown = open_set(files)
        check("Extraction complete" in shown and not driver.find_elements(By.ID, "replace"),
              f"keep: a question without unsaved edits: {shown!r}")
    elif case == "tools":
        files = sets["sample"]
        names = [os.path.basename(f) for f in files]
        original = [open(f, "rb").read() for f in files]
        palette = original[2]
        open_set(files)
        z = 2
        set_zoom(z)

        def shown_colour(k):
            return (0, 0, 0, 0) if k == 0 else tuple((4 * palette[3 * k + c]) & 255 for c in range(3)) + (255,)

        def exported():
            fresh_downloads()
            click_button("export-png")
            (png,) = downloaded(["sheet.png"])
            return png, Image.open(io.BytesIO(png)).convert("RGBA")

        def drag(start, end, shift=False):
            element, dx, dy = sheet_offset(start[0], start[1], z)
            chain = ActionChains(driver)
            if shift:
                chain = chain.key_down(Keys.SHIFT)
            chain = chain.move_to_element_with_offset(element, dx, dy).click_and_hold()
            element, dx, dy = sheet_offset((start[0] + end[0]) // 2, (start[1] + end[1]) // 2, z)
            chain = chain.move_to_element_with_offset(element, dx, dy)
            element, dx, dy = sheet_offset(end[0], end[1], z)
            chain = chain.move_to_element_with_offset(element, dx, dy).release()
            if shift:
                chain = chain.key_up(Keys.SHIFT)
            chain.perform()

        def key(*keys):
            driver.find_element(By.TAG_NAME, "body").send_keys(*keys)

        def tool_in_use():
            return driver.execute_script("return document.querySelector('input[name=tool]:checked').value")

        def against_kolbrix_pack(what, png):
            """The page's save against kolbrix-pack on the page's exported sheet."""
            fresh_downloads()
            click_button("save")
            saved = downloaded(names)
            folder = os.path.join(work, "packed-" + what)
            packed = copy_set(files, folder)
            with open(os.path.join(folder, "edited.png"), "wb") as f:
                f.write(png)
            got = subprocess.run([kolbrix_pack, "--sheet", "edited.png"] + names, cwd=folder,
                                 stdout=subprocess.PIPE, text=True)
            check(got.returncode == 0, f"{what}: kolbrix-pack: {got.stdout}")
            check(saved == [open(p, "rb").read() for p in packed], f"{what}: the page's files differ from kolbrix-pack's")
            return saved

        def bresenham(x0, y0, x1, y1):
            """Written apart from the page: the pixels of the line, both ends included."""
            points = []
            dx, dy = abs(x1 - x0), -abs(y1 - y0)
            sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
            err = dx + dy
            while True:
                points.append((x0, y0))
                if (x0, y0) == (x1, y1):
                    return points
                e2 = 2 * err
                if e2 >= dy:
                    err += dy
                    x0 += sx
                if e2 <= dx:
                    err += dx
                    y0 += sy

        _, before = exported()
        # The line, across block borders, one undo step.
        key("l")
        check(tool_in_use() == "line", "tools: L chooses the line")
        click_button("colour-3")
        drag((10, 3), (75, 20))
        png, after = exported()
        line = set(bresenham(10, 3, 75, 20))
        check(all(after.getpixel(p) == shown_colour(3) for p in line), "line: its pixels")
        changed = {(x, y) for y in range(256) for x in range(512) if after.getpixel((x, y)) != before.getpixel((x, y))}
        check(changed <= line and len(changed) > 40, f"line: {len(changed - line)} pixels off the line")
        against_kolbrix_pack("line", png)
        click_button("undo")
        check(exported()[1].tobytes() == before.tobytes(), "line: not one undo step")

        # The rectangle: the outline; with Shift, filled.
        key("u")
        click_button("colour-5")
        drag((100, 40), (120, 50))
        _, after = exported()
        outline = {(x, y) for x in range(100, 121) for y in range(40, 51) if x in (100, 120) or y in (40, 50)}
        check(all(after.getpixel(p) == shown_colour(5) for p in outline), "rect: the outline")
        check(after.getpixel((110, 45)) == before.getpixel((110, 45)), "rect: the outline is filled")
        drag((200, 60), (210, 70), shift=True)
        png, after = exported()
        check(all(after.getpixel((x, y)) == shown_colour(5) for x in range(200, 211) for y in range(60, 71)),
              "rect: Shift does not fill")
        against_kolbrix_pack("rect", png)
        click_button("undo")
        click_button("undo")
        check(exported()[1].tobytes() == before.tobytes(), "rect: undo")

        # The picker goes back to the tool used before it.
        key("u")
        key("i")
        element, dx, dy = sheet_offset(40, 3, z)
        ActionChains(driver).move_to_element_with_offset(element, dx, dy).click().perform()
        check(tool_in_use() == "rect", f"picker: back to {tool_in_use()}, not the rectangle")

        # Select block 0, copy it, paste it at block 2; cut block 5; move block 9 one block down.
        key("m")
        drag((0, 0), (31, 15))
        key(Keys.CONTROL, "c")
        element, dx, dy = sheet_offset(64, 0, z)
        ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
        key(Keys.CONTROL, "v")
        time.sleep(0.2)
        _, after = exported()
        check(all(after.getpixel((64 + x, y)) == before.getpixel((x, y)) for x in range(32) for y in range(16)),
              "select: the paste is not block 0")
        drag((160, 0), (191, 15))
        key(Keys.CONTROL, "x")
        drag((288, 0), (319, 15))
        drag((300, 5), (300, 21))  # inside the selection: a move 16 pixels down
        key(Keys.ESCAPE)
        png, after = exported()
        check(all(after.getpixel((160 + x, y))[3] == 0 for x in range(32) for y in range(16)), "select: the cut")
        check(all(after.getpixel((288 + x, 16 + y)) == before.getpixel((288 + x, y)) for x in range(32) for y in range(16)),
              "select: the move")
        check(all(after.getpixel((288 + x, y))[3] == 0 for x in range(32) for y in range(16)), "select: the move's place")
        against_kolbrix_pack("select", png)
        # A picture pasted from the system clipboard: pasted when its colours are the set's, else named.
        for good in (True, False):
            pasted = Image.new("RGBA", (4, 2), shown_colour(7))
            if not good:
                pasted.putpixel((3, 1), (1, 2, 3, 255))
            data = io.BytesIO()
            pasted.save(data, "PNG")
            element, dx, dy = sheet_offset(400, 200, z)
            ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
            driver.execute_script("""
                const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
                const data = new DataTransfer();
                data.items.add(new File([bytes], "copied.png", { type: "image/png" }));
                document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));""",
                base64.b64encode(data.getvalue()).decode())
            if good:
                wait_for(lambda: status().startswith("Pasted a picture of 4 x 2"), "the pasted picture")
                _, after = exported()
                check(all(after.getpixel((400 + x, 200 + y)) == shown_colour(7) for x in range(4) for y in range(2)),
                      "select: the pasted picture")
            else:
                wait_for(lambda: "nothing pasted" in status(), "the refused picture")
                check("pixel (3, 1) has colour #010203" in status(), f"select: refused picture: {status()!r}")

        # Swap two blocks: the index file's entries of the two trade places,
        # nothing else changes; one undo step.
        set_zoom(z)
        for k in range(3):
            click_button("undo")  # the paste of the picture, the move, the cut
        click_button("undo")  # the paste of block 0
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == original, "swap: the edits before it were not all undone")
        key(Keys.ESCAPE)
        element, dx, dy = sheet_offset(3 * 32 + 5, 5, z)
        ActionChains(driver).move_to_element_with_offset(element, dx, dy).click().perform()
        check(driver.find_element(By.ID, "block").get_attribute("data-block") == "3", "swap: the block pane")
        field = driver.find_element(By.ID, "swap-with")
        field.clear()
        field.send_keys("40")
        click_button("swap")
        fresh_downloads()
        click_button("save")
        swapped = downloaded(names)
        index = bytearray(original[0])
        index[3 * 16:4 * 16], index[40 * 16:41 * 16] = original[0][40 * 16:41 * 16], original[0][3 * 16:4 * 16]
        check(swapped[0] == bytes(index), "swap: the index is not the two blocks' entries exchanged")
        check(swapped[1:] == original[1:], "swap: the RAW or PAL file changed")
        _, after = exported()
        check(all(after.getpixel((3 * 32 + x, y)) == before.getpixel((8 * 32 + x, 32 + y)) for x in range(32) for y in range(16)),
              "swap: block 3 does not show what block 40 showed")
        click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == original, "swap: undo")

        # A shared sub-tile edited everywhere: every block that shows it
        # changes, the index stays, the RAW file changes in its 32 bytes.
        entries = [original[0][2 * k] << 8 | original[0][2 * k + 1] for k in range(2048)]
        entry = max(set(e for e in entries if e < 700), key=entries.count)  # the most shared sub-tile in the data
        users = sorted({k // 8 for k in range(2048) if entries[k] == entry})
        check(len(users) > 2, f"shared: sub-tile {entry} is used by {users}")
        first = entries.index(entry)  # the first place that shows it: block first // 8, place first % 8
        px = (first // 8 % 16) * 32 + (first % 8 % 4) * 8 + 1
        py = (first // 8 // 16) * 16 + (first % 8 // 4) * 8 + 1
        key("b")
        driver.find_element(By.ID, "edit-shared").click()
        old_nibble = original[1][118 + 32 * entry + 4] >> 4  # the pixel at (1, 1): row 1, high nibble of its first byte
        new_colour = 14 if old_nibble != 14 else 13
        paint([(px, py)], new_colour, z)
        fresh_downloads()
        click_button("save")
        shared = downloaded(names)
        raw = bytearray(original[1])
        raw[118 + 32 * entry + 4] = (raw[118 + 32 * entry + 4] & 0x0F) | new_colour << 4
        check(shared[0] == original[0], "shared: the index changed")
        check(shared[1] == bytes(raw), "shared: the RAW file is not the sub-tile's one nibble changed")
        _, after = exported()
        for k in range(2048):
            if entries[k] == entry:
                b, i = k // 8, k % 8
                x, y = (b % 16) * 32 + (i % 4) * 8 + 1, (b // 16) * 16 + (i // 4) * 8 + 1
                check(after.getpixel((x, y)) == shown_colour(new_colour), f"shared: block {b} does not show it")
        timings = driver.execute_script("return window.kolbrixTimings")
        check(timings["shared"] and max(timings["shared"]) < 16, f"speed: a shared edit took {timings['shared']} ms")
        click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == original, "shared: undo")
        driver.find_element(By.ID, "edit-shared").click()
        # Without it, the edit splits the sub-tile off for that block, and the
        # hover says so after the save.
        paint([(px + 1, py + 1)], new_colour, z)
        fresh_downloads()
        click_button("save")
        downloaded(names)
        element, dx, dy = sheet_offset(px + 1, py + 1, z)
        ActionChains(driver).move_to_element_with_offset(element, dx + 1, dy).move_to_element_with_offset(element, dx, dy).perform()
        pointer = driver.find_element(By.ID, "pointer").text
        check(f"sub-tile {entry}\n" not in pointer + "\n" and "used by 0 other blocks" in pointer,
              f"hover after an edit and a save: {pointer!r}")
        click_button("undo")

        # A picture dropped on the page is imported as the import button does.
        im = before.crop((32 * 9, 0, 32 * 10, 16))
        im.putpixel((2, 2), shown_colour(11))
        data = io.BytesIO()
        im.save(data, "PNG")
        driver.execute_script("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const data = new DataTransfer();
            data.items.add(new File([bytes], "PIC0009.PNG", { type: "image/png" }));
            document.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));""",
            base64.b64encode(data.getvalue()).decode())
        wait_for(lambda: status().startswith("Read PIC0009.PNG."), "the dropped picture")
        check(status().startswith("Read PIC0009.PNG. Blocks changed: 1 of 256."), f"drop: {status()!r}")
        click_button("undo")

        # Keys do nothing while a text field has the focus.
        field = driver.find_element(By.ID, "colour-r")
        in_use = tool_in_use()
        field.click()
        field.send_keys("l")
        check(tool_in_use() == in_use, "keys: a key typed into a field chose a tool")
        # The colour fields take whole numbers 0 to 63; the message goes once the value is good.
        click_button("colour-4")
        for bad in ("", "12.7", "1e1", "64", "-1"):
            field.clear()
            if bad:
                field.send_keys(bad)
            else:
                field.send_keys("1", Keys.BACKSPACE)
            click_button("colour-set")
            check(status().startswith("Error: R is a whole number from 0 to 63"), f"colour field {bad!r}: {status()!r}")
        field.clear()
        field.send_keys("12")
        check(status() == "", f"colour field: the message stays: {status()!r}")
        # The zoom field always shows the zoom in use.
        zoom_field = driver.find_element(By.ID, "zoom")
        for bad in ("0", "40", "abc", "2.5"):
            zoom_field.clear()
            zoom_field.send_keys(bad, Keys.TAB)
            check(zoom_field.get_attribute("value") == str(z) and
                  driver.find_element(By.ID, "sheet").get_attribute("data-zoom") == str(z), f"zoom field {bad!r}")
        # + and - zoom, about the pointer.
        element, dx, dy = sheet_offset(256, 128, z)
        ActionChains(driver).move_to_element_with_offset(element, dx, dy).perform()
        key("+")
        check(driver.find_element(By.ID, "sheet").get_attribute("data-zoom") == "3", "keys: + does not zoom in")
        key("-")
        check(driver.find_element(By.ID, "sheet").get_attribute("data-zoom") == "2", "keys: - does not zoom out")

        # The colours that no pixel uses are marked; a pixel of one of them
        # takes the mark away, its undo puts it back.
        # (A set of 64 sub-tiles whose pixels are colours 1 to 7 only.)
        few = write_set(os.path.join(work, "few"), b"".join(bytes([0, k % 64]) for k in range(2048)),
                        bytes(range(118)) + bytes((1 + (i % 7)) | (1 + (i * 3 % 7)) << 4 for i in range(64 * 32)), palette)
        fresh_downloads()
        click_button("save")  # nothing unsaved: no question before the next open
        downloaded(names)
        open_set(few)
        unused = [k for k in range(1, 16) if "unused" in driver.find_element(By.ID, f"colour-{k}").get_attribute("class")]
        check(unused == list(range(8, 16)), f"unused colours: {unused}, not 8 to 15")
        check("unused" in driver.find_element(By.ID, "colour-9").get_attribute("aria-label"), "unused: not in the name")
        key("b")
        paint([(0, 0)], 9, z)
        check("unused" not in driver.find_element(By.ID, "colour-9").get_attribute("class"), "unused: colour 9 still marked")
        click_button("undo")
        check("unused" in driver.find_element(By.ID, "colour-9").get_attribute("class"), "unused: undo left 9 unmarked")
        open_set(files)
        set_zoom(z)
        click_button("colour-4")

        # Accessible names and roles.
        check(driver.find_element(By.ID, "status").get_attribute("role") == "status", "access: the status's role")
        check(bool(driver.find_element(By.ID, "sheet").get_attribute("aria-label")), "access: the sheet's name")
        hexes = ["#" + "".join(f"{(4 * palette[3 * k + c]) & 255:02X}" for c in range(3)) for k in range(16)]
        for k in (2, 4):
            b = driver.find_element(By.ID, f"colour-{k}")
            check((b.get_attribute("aria-label") or "").startswith(f"colour {k}, {hexes[k]}"),
                  f"access: swatch {k}: {b.get_attribute('aria-label')!r}")
            check(b.get_attribute("aria-pressed") == ("true" if k == 4 else "false"), f"access: swatch {k} pressed")

        # One finger draws with the tool; two fingers pinch-zoom and draw nothing.
        key("b")
        click_button("colour-9")
        _, before_touch = exported()
        rect = driver.find_element(By.ID, "sheet").rect
        def at(x, y):
            return {"x": rect["x"] + x * z + z / 2, "y": rect["y"] + y * z + z / 2, "id": 0}
        for kind, points in (("touchStart", [at(20, 200)]), ("touchMove", [at(30, 200)]), ("touchMove", [at(40, 200)]),
                             ("touchEnd", [])):
            driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
        _, after = exported()
        check(all(after.getpixel((x, 200)) == shown_colour(9) for x in range(20, 41)), "touch: one finger does not draw")
        check(driver.current_url.startswith("file:"), "touch: the page navigated away")
        a0, b0 = at(100, 100), dict(at(140, 100), id=1)
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [a0]})
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [a0, b0]})
        for step in range(1, 6):
            a1, b1 = dict(a0, x=a0["x"] - 20 * step), dict(b0, x=b0["x"] + 20 * step)
            driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchMove", "touchPoints": [a1, b1]})
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
        check(int(driver.find_element(By.ID, "sheet").get_attribute("data-zoom")) > z, "touch: the pinch did not zoom")
        _, pinched = exported()
        check(pinched.tobytes() == after.tobytes(), "touch: the pinch drew")
        set_zoom(z)

        # Every zoom change and pointer move under a frame, also at zoom 16.
        driver.execute_script("window.kolbrixTimings.zoom = []; window.kolbrixTimings.move = [];")
        for zz in (1, 8, 16, 4):
            set_zoom(zz)
        set_zoom(16)
        element = driver.find_element(By.ID, "sheet")
        chain = ActionChains(driver)
        for i in range(20):
            chain = chain.move_to_element_with_offset(element, -200 + 20 * i, -100 + 10 * i)
        chain.perform()
        timings = driver.execute_script("return window.kolbrixTimings")
        check(timings["move"] and max(timings["move"]) < 16, f"speed: a pointer move at zoom 16 took {max(timings['move'] or [0])} ms")
        check(len(timings["zoom"]) >= 5 and max(timings["zoom"]) < 16, f"speed: zoom changes took {timings['zoom']} ms")

        # The layout: at 390 px the panels stack and the sheet gets the width;
        # at 800 x 600 nothing overlaps.
        driver.set_window_size(390, 800)
        tools_rect = driver.find_element(By.ID, "tools").rect
        box_rect = driver.find_element(By.ID, "canvas-box").rect
        check(box_rect["width"] >= 300 and tools_rect["y"] >= box_rect["y"] + box_rect["height"] - 1,
              f"layout at 390 px: the sheet box {box_rect} not above the tools {tools_rect}")
        driver.set_window_size(800, 600)
        tools_rect = driver.find_element(By.ID, "tools").rect
        box_rect = driver.find_element(By.ID, "canvas-box").rect
        check(tools_rect["x"] + tools_rect["width"] <= box_rect["x"] + 1 or
              tools_rect["y"] + tools_rect["height"] <= box_rect["y"] + 1, f"layout at 800 x 600: {tools_rect} {box_rect}")
        driver.set_window_size(1800, 1100)

        # A reload: the set comes back with its edits and undo history.
        set_zoom(z)
        paint([(5, 250)], 2, z)
        fresh_downloads()
        click_button("save")
        saved_before = downloaded(names)
        paint([(6, 250)], 2, z)
        fresh_downloads()
        click_button("save")
        saved_both = downloaded(names)
        paint([(7, 250)], 3, z)
        time.sleep(1.2)  # at most a second behind
        chromium.reload(driver)
        shown = wait_for(lambda: status() if status().startswith("Restored ") else "", "the restore")
        check(shown.startswith("Restored " + ", ".join(names) + " with 1 unsaved edit."), f"reload: {shown!r}")
        check(driver.find_element(By.ID, "set-name").text == ", ".join(names) + " (unsaved)", "reload: the set's name")
        click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == saved_both, "reload: undo after the restore")
        click_button("undo")
        fresh_downloads()
        click_button("save")
        check(downloaded(names) == saved_before, "reload: the undo history after the restore")
        timings = driver.execute_script("return window.kolbrixTimings")
        check(timings["restore"] and timings["restore"][0] < 1000, f"reload: the restore took {timings['restore']}")
        click_button("discard")
        wait_for(lambda: driver.find_elements(By.ID, "discard-yes"), "the question before discarding")
        click_button("discard-yes")
        check(driver.find_element(By.ID, "set-name").text == "", "discard: the set stays")
        chromium.reload(driver)
        time.sleep(1)
        check(not status().startswith("Restored"), "discard: the set came back")
    elif case == "container":
        # Containers in the shape of Mega Drive ROMs around the sample set:
        # its parts RNC-packed (methods 1 and 2, odd and even offsets) or
        # stored plain, among other streams and a damaged one.
        files = sets["sample"]
        names = [os.path.basename(f) for f in files]
        original = [open(f, "rb").read() for f in files]

        def with_checksum(rom):
            rom = bytearray(rom)
            rom[0x18E:0x190] = struct.pack(">H", md_checksum(rom))
            return bytes(rom)

        def rom_of(size, seed):
            rng = random.Random(seed)
            rom = bytearray(rng.randrange(256) for _ in range(size))
            rom[0x100:0x104] = b"SEGA"
            rom[0x1A4:0x1A8] = struct.pack(">I", size - 1)
            return rom

        def packed(data, method, tag):
            plain, out = os.path.join(work, tag + ".bin"), os.path.join(work, tag + ".rnc")
            with open(plain, "wb") as f:
                f.write(data)
            subprocess.run([kolbrix_rnc, "pack", "--method", str(method), plain, out], check=True, stdout=subprocess.DEVNULL)
            return open(out, "rb").read()

        def container_of(name, rom):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(rom)
            return path

        def open_container(path):
            driver.execute_script("document.getElementById('status').textContent = '';")
            driver.find_element(By.ID, "open-container").send_keys(os.path.abspath(path))
            return wait_for(lambda: status() if "found in" in status() else "", "the container's streams")

        from selenium.webdriver.support.ui import Select

        def part_names(container, kinds, places):
            """The names of a set opened from a container, as the page saves them one by one."""
            return [f"{container} {kinds[r]} 0x{places[r]:08x}.{r}" for r in ("idx", "raw", "pal")]

        def save_container(name):
            fresh_downloads()
            click_button("save-container")
            try:
                return downloaded([name])[0]
            except RuntimeError:
                print("STATUS", repr(status()))
                raise

        def game_rom(seed, tight):
            """A ROM with the set's three parts as streams (the index at an odd
            offset, the RAW file at an even one), a decoy and a damaged stream.
            With tight, all three are kolbrix-rnc's; else the index and RAW
            streams are literal runs (method 2) with room for an edit."""
            rom = rom_of(1 << 18, seed)
            places = {}
            at = 0x2001
            for role, data, method in (("idx", original[0], 2), ("raw", original[1], 2), ("pal", original[2], 1)):
                stream = packed(data, method, "part-" + role) if tight or role == "pal" else literal_stream(data)
                rom[at:at + len(stream)] = stream
                places[role] = at
                at += len(stream) + 10 + (len(stream) + 1) % 2  # the next one at an even offset
            decoy = packed(bytes(range(256)) * 20, 2, "decoy")
            rom[0x30000:0x30000 + len(decoy)] = decoy
            broken = bytearray(packed(b"broken " * 300, 1, "broken"))
            broken[12] ^= 0x55  # the unpacked CRC: "bad unpacked crc"
            rom[0x34001:0x34001 + len(broken)] = broken
            return with_checksum(rom), places

        def cli_container(path, png_bytes):
            """The command line's container for an edited sheet: kolbrix-rnc
            unpack of each part, kolbrix-pack, kolbrix-rnc replace of each
            part that changed; None when one is refused."""
            trial = os.path.join(work, "trial")
            shutil.rmtree(trial, ignore_errors=True)
            os.makedirs(trial)
            shutil.copy(path, os.path.join(trial, "game.bin"))
            for role in ("idx", "raw", "pal"):
                subprocess.run([kolbrix_rnc, "unpack", "--offset", hex(places[role]), "game.bin", "part." + role],
                               cwd=trial, check=True, stdout=subprocess.DEVNULL)
            before_parts = {r: open(os.path.join(trial, "part." + r), "rb").read() for r in ("idx", "raw", "pal")}
            with open(os.path.join(trial, "edited.png"), "wb") as f:
                f.write(png_bytes)
            subprocess.run([kolbrix_pack, "--sheet", "edited.png", "part.idx", "part.raw", "part.pal"], cwd=trial,
                           check=True, stdout=subprocess.DEVNULL)
            for role in ("idx", "raw", "pal"):
                if open(os.path.join(trial, "part." + role), "rb").read() != before_parts[role]:
                    if subprocess.run([kolbrix_rnc, "replace", "--offset", hex(places[role]), "game.bin", "part." + role],
                                      cwd=trial, stdout=subprocess.DEVNULL).returncode != 0:
                        return None
            return open(os.path.join(trial, "game.bin"), "rb").read()

        # The sample, and a generated set with entries out of range, each in
        # a ROM of its own.
        for set_key, seed, game_name in (("out of range", 11, "generated.bin"), ("sample", 5, "game.bin")):
            files = sets[set_key]
            original = [open(f, "rb").read() for f in files]
            rom, places = game_rom(seed, False)
            game = container_of(game_name, rom)
            shown = open_container(game)
            listed = rows()
            expected_rows = subprocess.run([kolbrix_rnc, "list", game], stdout=subprocess.PIPE, text=True).stdout
            cli = [line.split() for line in expected_rows.splitlines() if line.startswith("0x")]
            check([[r[0], r[1], r[2], r[3], r[5]] for r in listed] ==
                  [[c[0], c[2], c[4], c[6], " ".join(c[11:])] for c in cli], f"container {set_key}: the table {listed} is not list's {cli}")
            check(any(r[5] == "bad unpacked crc" for r in listed), f"container {set_key}: the damaged stream is not named")
            chosen = {role: Select(driver.find_element(By.ID, "container-" + role)).first_selected_option.get_attribute("value")
                      for role in ("idx", "raw", "pal")}
            check(chosen == {role: "0x%08x" % places[role] for role in places}, f"container {set_key}: proposed {chosen}, not {places}")
            click_button("container-open")
            wait_for(lambda: "Extraction complete" in status(), "the set from the container")
            set_name = driver.find_element(By.ID, "set-name").text
            check(set_name.startswith(game_name + ": ") and "0x%08x" % places["raw"] in set_name, f"container {set_key}: set-name {set_name!r}")
            check(save_container(game_name) == rom, f"container {set_key}: an unchanged save changed it")

            # An edit: the page's container against kolbrix-pack on its exported
            # sheet and kolbrix-rnc replace of each changed part.
            z = 2
            set_zoom(z)
            paint([(40, 3), (60, 12)], 9, z)
            saved = save_container(game_name)
            fresh_downloads()
            click_button("export-png")
            (png,) = downloaded(["sheet.png"])
            expected = cli_container(game, png)
            check(saved != rom, f"container {set_key}: the edit changed nothing")
            check(saved == expected, f"container {set_key}: the page's container differs from kolbrix-pack and kolbrix-rnc replace's")
            check(struct.unpack(">H", saved[0x18E:0x190])[0] == md_checksum(saved), f"container {set_key}: the checksum is not the sum")

        # A part that does not fit: the same edit on a ROM whose streams are
        # kolbrix-rnc's own, with no room. Nothing is downloaded; the set
        # stays open and its files still save.
        game_names = part_names("game.bin", dict.fromkeys(("idx", "raw", "pal"), "stream"), places)
        rom, places = game_rom(7, True)
        tight = container_of("tight.bin", rom)
        fresh_downloads()
        click_button("save")
        downloaded(game_names)  # nothing unsaved: no question
        open_container(tight)
        click_button("container-open")
        wait_for(lambda: "Extraction complete" in status(), "the set from the tight container")
        set_zoom(z)
        paint([(40, 3), (60, 12)], 9, z)
        fresh_downloads()
        click_button("save-container")
        refused = wait_for(lambda: status() if status().startswith("Error:") else "", "the refusal")
        check(" needs " in refused and "the stream at 0x%08x holds" % places["idx"] in refused and
              "Nothing is saved" in refused, f"container: refusal {refused!r}")
        time.sleep(0.5)
        check(not os.listdir(downloads), "container: a container was downloaded although a part does not fit")
        fresh_downloads()
        click_button("export-png")
        (png,) = downloaded(["sheet.png"])
        check(cli_container(tight, png) is None, "container: the command line writes back what the page refuses")
        fresh_downloads()
        click_button("save")
        tight_names = part_names("tight.bin", dict.fromkeys(("idx", "raw", "pal"), "stream"), places)
        check(len(downloaded(tight_names)) == 3, "container: the three files do not save after a refusal")

        # The same set stored plain in a ROM with no stream at all.
        rom = rom_of(1 << 16, 6)
        plain_at = {"idx": 0x1001, "raw": 0x3000, "pal": 0xC011}
        for role, data in zip(("idx", "raw", "pal"), original):
            rom[plain_at[role]:plain_at[role] + len(data)] = data
        rom = with_checksum(rom)
        plain_game = container_of("plain.bin", rom)
        shown = open_container(plain_game)
        check(shown.startswith("0 streams found in plain.bin"), f"plain: {shown!r}")
        for role in ("idx", "raw", "pal"):
            Select(driver.find_element(By.ID, "container-" + role)).select_by_value("plain")
            field = driver.find_element(By.ID, "container-" + role + "-at")
            field.clear()
            field.send_keys(hex(plain_at[role]) if role != "raw" else str(plain_at[role]))
        field = driver.find_element(By.ID, "container-raw-length")
        field.clear()
        field.send_keys(str(len(original[1])))
        click_button("container-open")
        answer = driver.find_elements(By.ID, "replace-yes")
        if answer:
            answer[0].click()
        wait_for(lambda: "Extraction complete" in status(), "the plain set")
        check(save_container("plain.bin") == rom, "plain: an unchanged save changed it")
        set_zoom(z)
        # An edit that adds a sub-tile makes the RAW file longer: a plain
        # part keeps its length, so it is refused; an edit of the shared
        # sub-tile everywhere changes it in place.
        paint([(100, 50)], 4, z)
        fresh_downloads()
        click_button("save-container")
        refused = wait_for(lambda: status() if status().startswith("Error:") else "", "the plain refusal")
        check("a plain part keeps its length" in refused, f"plain: refusal {refused!r}")
        click_button("undo")
        driver.find_element(By.ID, "edit-shared").click()
        paint([(100, 50)], 4, z)
        driver.find_element(By.ID, "edit-shared").click()
        saved = save_container("plain.bin")
        fresh_downloads()
        click_button("save")
        files_now = downloaded(part_names("plain.bin", dict.fromkeys(("idx", "raw", "pal"), "plain"), plain_at))
        expected = bytearray(rom)
        for role, data in zip(("idx", "raw", "pal"), files_now):
            expected[plain_at[role]:plain_at[role] + len(data)] = data
        expected = with_checksum(expected)
        check(saved == expected, "plain: the container is not the saved files in place with the checksum set")
        check(saved != rom, "plain: the edit changed nothing")
    elif case == "damaged":
        files = sets["sample"]
        raw = open(files[1], "rb").read()
        cases = [
            ("RAW shorter than its header", write_set(os.path.join(work, "d1"), open(files[0], "rb").read(), raw[:60],
                                                      open(files[2], "rb").read())),
            ("PAL too short", write_set(os.path.join(work, "d2"), open(files[0], "rb").read(), raw, b"\x01" * 30)),
            ("PAL packed and short", write_set(os.path.join(work, "d3"), open(files[0], "rb").read(), raw,
                                               b"RNC\x01" + b"\x00" * 20)),
            ("empty index", write_set(os.path.join(work, "d4"), b"", raw, open(files[2], "rb").read())),
        ]
        for name, damaged in cases:
            scratch = os.path.join(work, "scratch")
            os.makedirs(scratch, exist_ok=True)
            got = subprocess.run([kolbrix, "-o", scratch] + [os.path.basename(f) for f in damaged],
                                 stdout=subprocess.PIPE, cwd=os.path.dirname(damaged[0])).stdout.decode("latin-1")
            shown = open_set(damaged)
            if name == "empty index":
                check(shown == expected_status(got).rstrip("\n"), f"{name}: {shown!r}")
            else:
                message = got[got.index("-------------------------------\n") + 32:].strip("\n")
                check(shown == message, f"{name}: {shown!r}, not {message!r}")
        # Random bytes in every role, a stream that does not unpack, and
        # then the sample: the page still opens it.
        rng = random.Random(3)
        for round_ in range(6):
            junk = [bytes(rng.randrange(256) for _ in range(rng.choice([0, 5, 200, 5000]))) for _ in range(3)]
            if round_ == 5:
                junk[1] = b"RNC\x01" + struct.pack(">II", 1000, 20) + b"\x00" * 30
            shown = open_set(write_set(os.path.join(work, f"junk{round_}"), *junk))
            check(len(shown) > 0, f"junk {round_}: no status")
        check(open_set(files).endswith("Bytes overlapping: 51328"), "after damaged files the sample does not open")
        # Names without their extensions, in another order: told by their
        # content; where that cannot tell (two short files), the page asks.
        plain = write_set(os.path.join(work, "bare"), *[open(f, "rb").read() for f in files],
                          names=("first", "second", "third"))
        shown = open_set([plain[2], plain[0], plain[1]])
        check(shown.endswith("Bytes overlapping: 51328"), f"names without extensions: {shown!r}")
        twins = write_set(os.path.join(work, "twins"), open(files[0], "rb").read()[:100], raw,
                          open(files[2], "rb").read(), names=("x", "y", "z"))
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in twins))
        wait_for(lambda: driver.find_elements(By.ID, "ask-open"), "the page to ask")
        from selenium.webdriver.support.ui import Select
        selects = driver.find_elements(By.CSS_SELECTOR, "#ask select")
        names = [e.text.split(" (")[0] for e in driver.find_elements(By.CSS_SELECTOR, "#ask > div")]
        # Each select is labelled, and starts at the guess: the 100-byte x
        # and the 48-byte z both could be a PAL by content; the one of 48
        # bytes is taken for it, the short one for the index.
        check(all(s.find_element(By.XPATH, "..").tag_name == "label" for s in selects), "ask: a select without a label")
        guessed = {n: Select(s).first_selected_option.get_attribute("value") for n, s in zip(names, selects)}
        check(guessed == {"x": "idx", "z": "pal"}, f"ask: the guesses {guessed}")
        for select, name in zip(selects, names):
            Select(select).select_by_value({"x": "idx", "z": "pal", "y": "raw"}[name])
        driver.find_element(By.ID, "ask-open").click()
        got = subprocess.run([kolbrix, "-o", os.path.join(work, "scratch2"), "x", "y", "z"], stdout=subprocess.PIPE,
                             cwd=os.path.dirname(twins[0])).stdout.decode("latin-1")
        shown = wait_for(lambda: status() if "Extraction complete" in status() else "", "the asked set to open")
        check(kolbrix_words(shown) == expected_status(got).rstrip("\n"), f"asked: {shown!r}")

    problems = browser_problems()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()

print(f"{case}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
