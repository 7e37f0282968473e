#!/usr/bin/python3
"""The README's screenshot of the page: the sample set opened in headless
Chromium at zoom 2, the pointer over a block.

usage: page_screenshot.py PAGE KOLBRIX_SAMPLE OUT.png
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import chromium  # noqa: E402  (web/chromium.py)

page, sample_tool, out = sys.argv[1:4]
work = tempfile.mkdtemp()
try:
    subprocess.run([sample_tool, work], check=True, stdout=subprocess.DEVNULL)
    driver = chromium.start(os.path.join(work, "profile"), window="1400,760")
    try:
        driver.get("file://" + os.path.abspath(page))
        files = [os.path.join(work, n) for n in ("sample.idx", "sample.raw", "sample.pal")]
        driver.find_element(By.ID, "open").send_keys("\n".join(files))
        time.sleep(1)
        driver.execute_script("const e = document.getElementById('zoom'); e.value = 2;"
                              "e.dispatchEvent(new Event('change'));")
        time.sleep(0.3)
        sheet = driver.find_element(By.ID, "sheet")
        ActionChains(driver).move_to_element_with_offset(sheet, -512 + 2 * 40 + 1, -256 + 2 * 20 + 1).perform()
        time.sleep(0.3)
        driver.save_screenshot(out)
    finally:
        driver.quit()
finally:
    shutil.rmtree(work, ignore_errors=True)
