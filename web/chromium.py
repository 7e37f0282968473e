"""Headless Chromium under Selenium, as the page's tests, benchmark and
screenshot start it: Debian's chromium and chromedriver found on the PATH,
no background networking (this machine's network is closed), a profile of
its own, --no-sandbox only when run as root, and downloads allowed into a
folder without asking."""
import os
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(profile, window="1800,1100", downloads=None, logs=False):
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=" + window, "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False,
                                                  "profile.default_content_setting_values.automatic_downloads": 1})
    if logs:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    if shutil.which("chromium"):
        options.binary_location = shutil.which("chromium")
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=options)
    if downloads:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def reload(driver):
    """Reloads the page as a user would, leaving it even with unsaved edits
    (the page's beforeunload guard asks; the answer is to leave)."""
    driver.refresh()
    try:
        driver.switch_to.alert.accept()
    except Exception:  # no question was asked
        pass
