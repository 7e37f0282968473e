#!/usr/bin/python3
"""The page's speed, measured in the page with performance.now() in headless
Chromium: opening the sample set and drawing it (files read, WebAssembly
open, first draw), a pointer stroke's redraw (each pointer event of a drag,
the pixels it paints and only those redrawn), and saving (the packer and the
three files made, before the downloads).

usage: page_bench.py PAGE KOLBRIX_SAMPLE [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import chromium  # noqa: E402  (web/chromium.py)

page, sample_tool = sys.argv[1:3]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
work = tempfile.mkdtemp()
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
        w, h = int(sheet.get_attribute("width")), int(sheet.get_attribute("height"))
        chain = ActionChains(driver).move_to_element_with_offset(sheet, 10 * z - w // 2, 10 * z - h // 2)
        chain = chain.click_and_hold()
        for step in range(1, rounds + 1):
            chain = chain.move_to_element_with_offset(sheet, (10 + 7 * step) * z - w // 2, (10 + 3 * step) * z - h // 2)
        chain.release().perform()
        for _ in range(rounds):
            driver.find_element(By.ID, "save").click()
            time.sleep(0.3)
        timings = driver.execute_script("return window.kolbrixTimings;")
    finally:
        driver.quit()
    for name, target in (("open and first draw", 30), ("stroke redraw", 2), ("save", 30)):
        values = timings["open" if name.startswith("open") else "stroke" if name.startswith("stroke") else "save"]
        print(f"{name}: median {statistics.median(values):.2f} ms, max {max(values):.2f} ms over {len(values)} "
              f"(target under {target} ms)")
finally:
    shutil.rmtree(work, ignore_errors=True)
