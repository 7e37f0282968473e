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

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

page, sample_tool, out = sys.argv[1:4]
work = tempfile.mkdtemp()
try:
    subprocess.run([sample_tool, work], check=True, stdout=subprocess.DEVNULL)
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,760",
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if shutil.which("chromium"):
        options.binary_location = shutil.which("chromium")
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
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
