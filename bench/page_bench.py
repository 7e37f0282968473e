#!/usr/bin/python3
"""The page's speed, measured in the page with performance.now() in headless
Chromium on the sample set:

- opening the set and drawing it (files read, WebAssembly open, first draw);
- a pencil stroke's step (each pointer event of a drag: the pixels it
  paints, and only those, redrawn);
- a zoom change, at zoom 1, 4, 8 and 16 and back: the handler, and the time
  to the frame that shows it (the second animation frame after it);
- a pointer move at zoom 16 (the hover's words and outlines): the handler,
  and the time to its frame;
- an edit of a shared sub-tile everywhere (every block that shows it
  redrawn);
- saving (the packer and the three files made, before the downloads);
- the restore after a reload (the set and its undo history from IndexedDB,
  opened and replayed);
- a pencil click after 30 sheet imports: its handler, the edit recorded, and
  the write of the undo history that follows it (only what the click adds);
- a container of 4 MiB with 300 streams and more (the sample's parts packed
  among them): reading and listing it, opening the set from it, and saving
  it with an edit written back; its bytes shown as tiles, a screen's step.

usage: page_bench.py PAGE KOLBRIX_SAMPLE KOLBRIX_RNC [ROUNDS]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import chromium  # noqa: E402  (web/chromium.py)

page, sample_tool, kolbrix_rnc = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 20
work = tempfile.mkdtemp()


def set_zoom(driver, z):
    driver.execute_script("const e = document.getElementById('zoom'); e.value = arguments[0];"
                          "e.dispatchEvent(new Event('change'));", z)


def offset(sheet, z, x, y):
    r = sheet.rect
    return int(x * z + z / 2 - r["width"] / 2), int(y * z + z / 2 - r["height"] / 2)


try:
    subprocess.run([sample_tool, work], check=True, stdout=subprocess.DEVNULL)
    files = [os.path.join(work, n) for n in ("sample.idx", "sample.raw", "sample.pal")]
    driver = chromium.start(os.path.join(work, "profile"), downloads=work)
    try:
        driver.get("file://" + os.path.abspath(page))
        for _ in range(rounds):
            driver.find_element(By.ID, "open").send_keys("\n".join(files))
            time.sleep(0.3)
        sheet = driver.find_element(By.ID, "sheet")
        z = int(sheet.get_attribute("data-zoom"))
        chain = ActionChains(driver).move_to_element_with_offset(sheet, *offset(sheet, z, 10, 10)).click_and_hold()
        for step in range(1, rounds + 1):
            chain = chain.move_to_element_with_offset(sheet, *offset(sheet, z, 10 + 7 * step, 10 + 3 * step))
        chain.release().perform()
        strokes = driver.execute_script("return window.kolbrixTimings.stroke.slice();")
        for _ in range(max(1, rounds // 4)):
            for zz in (1, 4, 8, 16, z):
                set_zoom(driver, zz)
                time.sleep(0.1)
        set_zoom(driver, 16)
        time.sleep(0.2)
        driver.execute_script("window.kolbrixTimings.move = []; window.kolbrixTimings.moveFrame = [];")
        chain = ActionChains(driver)
        for step in range(rounds):
            chain = chain.move_to_element_with_offset(sheet, -300 + 30 * step, -200 + 20 * step).pause(0.03)
        chain.perform()
        set_zoom(driver, z)
        driver.find_element(By.ID, "edit-shared").click()
        for step in range(rounds):
            ActionChains(driver).move_to_element_with_offset(sheet, *offset(sheet, z, 33 + step % 8, 1 + step // 8)).click().perform()
        driver.find_element(By.ID, "edit-shared").click()
        for _ in range(rounds):
            driver.find_element(By.ID, "save").click()
            time.sleep(0.3)
        timings = driver.execute_script("return window.kolbrixTimings;")
        timings["stroke"] = strokes
        restores = []
        for _ in range(max(1, rounds // 4)):
            time.sleep(1.2)  # the copy in IndexedDB is at most a second behind
            chromium.reload(driver)
            end = time.time() + 20
            while time.time() < end and not driver.execute_script("return window.kolbrixTimings.restore.length"):
                time.sleep(0.05)
            restores += driver.execute_script("return window.kolbrixTimings.restore;")
        timings["restore"] = restores

        # A pencil click after 30 sheet imports, each an undo step that holds
        # the sheet before and after: the click's own work, the edit recorded
        # and the history's write that follows it, click by click.
        driver.execute_script("window.onbeforeunload = null;")
        chromium.reload(driver)
        time.sleep(0.5)
        if driver.find_elements(By.ID, "discard"):
            driver.find_element(By.ID, "discard").click()
            driver.find_element(By.ID, "discard-yes").click()
        driver.find_element(By.ID, "open").send_keys("\n".join(files))
        time.sleep(0.5)
        for name in os.listdir(work):
            if name.startswith("sheet"):
                os.remove(os.path.join(work, name))
        driver.find_element(By.ID, "export-png").click()
        sheet_png = os.path.join(work, "sheet.png")
        end = time.time() + 20
        while time.time() < end and not os.path.exists(sheet_png):
            time.sleep(0.05)
        time.sleep(0.3)
        for k in range(30):
            driver.execute_script("document.getElementById('status').textContent = '';")
            driver.find_element(By.ID, "import").send_keys(sheet_png)
            while time.time() < end + 60 and not driver.find_element(By.ID, "status").text.startswith("Read sheet.png"):
                time.sleep(0.02)
        time.sleep(0.5)
        sheet = driver.find_element(By.ID, "sheet")
        z = int(sheet.get_attribute("data-zoom"))
        clicks = []
        for step in range(rounds):
            got = driver.execute_script("const t = window.kolbrixTimings; return [t.stroke.length, t.record.length, t.keep.length];")
            ActionChains(driver).move_to_element_with_offset(sheet, *offset(sheet, z, 3 + step, 200)).click().perform()
            end = time.time() + 5
            while time.time() < end and driver.execute_script("return window.kolbrixTimings.keep.length") <= got[2]:
                time.sleep(0.02)
            t = driver.execute_script("return window.kolbrixTimings;")
            if len(t["stroke"]) > got[0] and len(t["record"]) > got[1] and len(t["keep"]) > got[2]:
                clicks.append(t["stroke"][got[0]] + t["record"][got[1]] + t["keep"][got[2]])
        timings["clickAfterImports"] = clicks
        timings["keepAfterImports"] = driver.execute_script("return window.kolbrixTimings.keep.slice(-arguments[0]);",
                                                            len(clicks))

        # A container of 4 MiB: the set's three parts packed, and 300 other
        # streams of 2 to 6 KiB among random bytes.
        rng = random.Random(1)
        container = bytearray(rng.randrange(256) for _ in range(4 << 20))
        at = 0x1000
        for k, path in enumerate(files + [None] * 300):
            plain = open(path, "rb").read() if path else bytes(rng.randrange(16) for _ in range(2048 + 16 * k))
            with open(os.path.join(work, "part.bin"), "wb") as f:
                f.write(plain)
            subprocess.run([kolbrix_rnc, "pack", "--method", str(1 + k % 2), os.path.join(work, "part.bin"),
                            os.path.join(work, "part.rnc")], check=True, stdout=subprocess.DEVNULL)
            stream = open(os.path.join(work, "part.rnc"), "rb").read()
            container[at:at + len(stream)] = stream
            at += len(stream) + 5000 + k
        container = bytes(container[:4 << 20])
        with open(os.path.join(work, "game.bin"), "wb") as f:
            f.write(container)
        for _ in range(max(1, rounds // 4)):
            driver.execute_script("window.onbeforeunload = null;")
            chromium.reload(driver)
            time.sleep(0.5)
            if driver.find_elements(By.ID, "discard"):
                driver.find_element(By.ID, "discard").click()
                driver.find_element(By.ID, "discard-yes").click()
            driver.find_element(By.ID, "open-container").send_keys(os.path.join(work, "game.bin"))
            end = time.time() + 30
            while time.time() < end and not driver.execute_script("return window.kolbrixTimings.container.length"):
                time.sleep(0.05)
            driver.find_element(By.ID, "container-open").click()
            while time.time() < end and not driver.execute_script("return window.kolbrixTimings.containerSet.length"):
                time.sleep(0.05)
            sheet = driver.find_element(By.ID, "sheet")
            z = int(sheet.get_attribute("data-zoom"))
            driver.execute_script("window.scrollTo(0, 0);")  # the sheet in view again, under the container's box
            ActionChains(driver).move_to_element_with_offset(sheet, *offset(sheet, z, 5, 5)).click().perform()
            driver.find_element(By.ID, "save-container").click()
            while time.time() < end and not driver.execute_script("return window.kolbrixTimings.containerSave.length"):
                time.sleep(0.05)
            # The container's bytes as tiles, stepped screen by screen.
            driver.find_element(By.ID, "view-bytes").click()
            Select(driver.find_element(By.ID, "bytes-source")).select_by_value("container")
            driver.execute_script("window.kolbrixTimings.bytesStep = [];")
            view = driver.find_element(By.ID, "bytes-view")
            driver.execute_script("arguments[0].focus()", view)
            for _ in range(40):
                ActionChains(driver).send_keys(Keys.PAGE_DOWN).perform()
            driver.find_element(By.ID, "view-bytes").click()
            driver.execute_script("window.scrollTo(0, 0);")
            got = driver.execute_script("return window.kolbrixTimings;")
            timings.setdefault("bytesSteps", []).extend(got["bytesStep"])
            for key in ("container", "containerSet", "containerSave"):
                timings.setdefault(key + "s", []).extend(got[key])
    finally:
        driver.quit()
    for name, key, target in (("open and first draw", "open", 30), ("stroke step", "stroke", 2),
                              ("zoom change, handler", "zoom", 16), ("zoom change, to its frame", "zoomFrame", None),
                              ("pointer move at zoom 16, handler", "move", 16),
                              ("pointer move at zoom 16, to its frame", "moveFrame", None),
                              ("shared sub-tile edit everywhere", "shared", 16), ("save", "save", 30),
                              ("restore after a reload", "restore", 100),
                              ("a pencil click after 30 imports, with its history write", "clickAfterImports", 16),
                              ("its history write alone", "keepAfterImports", None),
                              ("a 4 MiB container read and listed", "containers", None),
                              ("the set opened from it", "containerSets", None),
                              ("the container saved with an edit", "containerSaves", 1000),
                              ("its bytes as tiles, a screen's step", "bytesSteps", 16)):
        values = timings[key]
        if not values:
            print(f"{name}: no figure")
            continue
        print(f"{name}: median {statistics.median(values):.2f} ms, max {max(values):.2f} ms over {len(values)}" +
              (f" (target under {target} ms)" if target else ""))
finally:
    shutil.rmtree(work, ignore_errors=True)
