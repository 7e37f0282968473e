#!/usr/bin/python3
"""The page's editing tools in headless Chromium, driven by Selenium.

usage: page_tools_test.py CASE PAGE KOLBRIX KOLBRIX_PACK KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR AXE_JS

CASE is one of: axe, transform, palette, keys, touch, changes, bytes, clipboard.
The browser, the sets and the checks are page_test.py's (its part before
its cases, run here as a module); AXE_JS is axe-core's axe.min.js from
node_modules, injected into the page to check it in each state.
"""
import base64
import io
import json
import os
import struct
import subprocess
import sys
import time
import types

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

here = os.path.dirname(os.path.abspath(__file__))


def page_test_helpers():
    """page_test.py up to its cases: the browser started on the page, the
    sets made, the helpers defined."""
    path = os.path.join(here, "page_test.py")
    with open(path, encoding="utf-8") as f:
        source = f.read()
    cases_start = source.index("\ntry:\n    sets = make_sets()")
    module = types.ModuleType("page_test")
    module.__file__ = path
    exec(compile(source[:cases_start], path, "exec"), module.__dict__)
    return module


axe_js = sys.argv[8] if len(sys.argv) > 8 else ""
if not os.path.isfile(axe_js):
    print(f"axe-core is not at {axe_js!r}: install it with npm install --prefix build/node axe-core@4.14.1")
    sys.exit(1)
pt = page_test_helpers()
driver, check, wait_for, status, click_button = pt.driver, pt.check, pt.wait_for, pt.status, pt.click_button
case, work = pt.case, pt.work
sample_tool, kolbrix, kolbrix_pack, kolbrix_rnc = pt.sample_tool, pt.kolbrix, pt.kolbrix_pack, pt.kolbrix_rnc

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
        driver.set_window_size(390, 844)
        axe("390 px")
        driver.set_window_size(1800, 1100)
    problems = pt.browser_problems()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()

print(f"{case}: {len(pt.failures)} failure(s)")
sys.exit(1 if pt.failures else 0)
