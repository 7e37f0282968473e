#!/usr/bin/python3
"""Where the page keeps a modder's work, and what "saved" means, in headless
Chromium driven by Selenium, the page served from http://localhost.

usage: page_keep_test.py CASE PAGE KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR

CASE is one of:
  tabs      two and three tabs with sets of their own and a copy of one,
            each reloaded in turn, each restoring its own set and edits;
            a tab closed and its record opened from the list of a new tab;
  container a set opened from a ROM, reloaded, and the ROM saved: byte for
            byte the save made without the reload;
  zip       Save as .zip against a plain save, read with Python's zipfile;
  inplace   files opened through the browser's picker (the origin-private
            file system's handles in its place) written back in place, after
            a reload too, and a write that fails, naming the file;
  reload    a reload 0.1 s after an edit, a reload right after a save, the
            unsaved mark in the title and the header, a record whose files
            were changed refused;
  discard   the question before the restored set is dropped, both ways;
  old       records unchanged for 30 days, or beyond the newest 20, dropped
            when a tab starts; never one an open tab holds;
  full      the browser's storage full: the status says the work is not
            kept;
  nolocks   two and three tabs in a browser without Web Locks;
  earlier   the one copy an earlier page kept for the whole origin, taken up
            as a record and restored.
No error in the browser's console is allowed in any case.
"""
import base64
import functools
import http.server
import io
import os
import random
import re
import shutil
import socketserver
import subprocess
import sys
import threading
import time
import zipfile

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By

import page_support as ps
import chromium  # noqa: E402  (web/chromium.py, on the path page_support puts it on)
from page_support import check, click, downloaded, fresh_downloads, set_name, wait_for

case, page, kolbrix_rnc, sample_tool, work = sys.argv[1:6]
failures = ps.failures
downloads = ps.begin(work, kolbrix_rnc=kolbrix_rnc, sample_tool=sample_tool)

# The page from http://localhost (the origin-private file system is refused
# to a file:// page), served from a folder of its own.
served = os.path.join(work, "site")
os.makedirs(served)
shutil.copy(page, os.path.join(served, "kolbrix.html"))
with open(os.path.join(served, "blank.html"), "w") as f:
    f.write("<!DOCTYPE html><title>blank</title><link rel=\"icon\" href=\"data:,\">")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = socketserver.TCPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=served))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://localhost:{server.server_address[1]}/kolbrix.html"

# ---------------------------------------------------------------------------
# Sets: the sample, and others made from it with other names and colours.


def make_set(folder, stem, palette_shift):
    os.makedirs(folder, exist_ok=True)
    names = [stem + ext for ext in (".idx", ".raw", ".pal")]
    source = [open(os.path.join(work, "sample", n), "rb").read() for n in ("sample.idx", "sample.raw", "sample.pal")]
    pal = bytes((v + palette_shift) % 64 for v in source[2])
    for name, data in zip(names, (source[0], source[1], pal)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return [os.path.join(folder, n) for n in names]


sample = ps.make_sample(os.path.join(work, "sample"))
other = make_set(os.path.join(work, "other"), "other", 17)
third = make_set(os.path.join(work, "third"), "third", 33)

# ---------------------------------------------------------------------------
# The browser and the page.

driver = ps.start()


def status():
    try:
        return driver.find_element(By.ID, "status").text
    except Exception:
        return ""


ps.tell = status


def started():
    """The page loaded, its module up and the kept work looked at: the
    status is no longer the one it opens with, or the list is shown, or a
    moment has passed with nothing kept."""
    wait_for(lambda: driver.execute_script("return document.readyState") == "complete", "the page")
    time.sleep(1.8)  # a tab's own lock may be let go of late after a reload


def without_locks():
    """The page in this tab from now on as in a browser without Web Locks."""
    if case == "nolocks":
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": "delete Navigator.prototype.locks;"})


def new_tab(copied_key=None):
    """A new tab with the page; copied_key: its sessionStorage holds that
    record's key as a duplicated tab's would."""
    driver.switch_to.new_window("tab")
    without_locks()
    if copied_key:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source":
                               "if (!sessionStorage.getItem('kolbrix-record')) "
                               f"sessionStorage.setItem('kolbrix-record', '{copied_key}');"})
    driver.get(url)
    started()
    return driver.current_window_handle


def duplicated(key, title, edits, pixels, what):
    """A tab with the key of another open tab's record restores nothing by
    itself, lists that record as open elsewhere and takes a key of its own;
    the other tab, reloaded, still has its own."""
    owner = driver.current_window_handle
    new_tab(key)
    entries = dict(kept_entries())
    check(set_name() == "" and "open in another tab" in entries.get(key, ""), f"{what}: a duplicated tab: {entries}")
    check(driver.execute_script("return sessionStorage.getItem('kolbrix-record')") != key,
          f"{what}: a duplicated tab kept the key")
    open_set(third)
    settle()
    to_tab(owner)
    reload()
    check(wait_restored().startswith(restored_text(title, edits)) and sheet_pixels() == pixels,
          f"{what}: the tab whose record was copied")


def to_tab(handle):
    driver.switch_to.window(handle)


def alert():
    try:
        return driver.switch_to.alert
    except NoAlertPresentException:
        return None


def close_tab():
    """Closes the tab as a user would, leaving it even with unsaved edits."""
    driver.close()
    try:
        driver.switch_to.alert.accept()
    except Exception:  # no question was asked
        pass


def reload():
    driver.execute_script("document.getElementById('status').textContent = '';")
    chromium.reload(driver)
    started()


def open_set(files, answer=None):
    """Opens the files through the file input; answer: the button to click
    when the page asks first."""
    driver.execute_script("document.getElementById('status').textContent = '';")
    driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in files))
    if answer:
        wait_for(lambda: driver.find_elements(By.ID, answer), "the question " + answer)
        click(answer)
    return wait_for(lambda: status() if "Extraction complete" in status() or "Error" in status() else "", "the open")


def paint(points, colour):
    """The pencil with colour: a click for one point, a drag for several,
    where the pixels are shown at the page's zoom."""
    ps.pencil(points, colour)


def set_shared(on):
    """Edit shared sub-tiles everywhere, on or off (a reload may give the
    box back as it was)."""
    if driver.find_element(By.ID, "edit-shared").is_selected() != on:
        click("edit-shared")


def sheet_pixels():
    return driver.execute_script("return document.getElementById('sheet').toDataURL('image/png');")


def saved_plain(names):
    fresh_downloads()
    click("save")
    return downloaded(names)


def restored_text(title, edits):
    return f"Restored {title} with {edits} unsaved edit" + ("" if edits == 1 else "s") + "."


def wait_restored():
    return wait_for(lambda: status() if status().startswith("Restored ") or status().startswith("Error") else "",
                    "the restore")


def settle():
    time.sleep(0.5)  # the copy in IndexedDB follows a change within a fifth of a second


def kept_entries():
    return [(b.get_attribute("data-kept"), b.find_element(By.XPATH, "..").text)
            for b in driver.find_elements(By.CSS_SELECTOR, "#kept-list button[data-kept]")]


def browser_problems():
    """Errors in the console, but for Chromium's own note that it did not
    ask before a reload of a tab nobody has clicked in since it loaded (a
    test's reload of a restored tab with unsaved edits)."""
    return [m for m in ps.console_errors()
            if "Blocked attempt to show a 'beforeunload' confirmation panel" not in m]


SAMPLE = "sample.idx, sample.raw, sample.pal"
OTHER = "other.idx, other.raw, other.pal"
THIRD = "third.idx, third.raw, third.pal"
LINE_1 = [(10, 20), (60, 30)]
LINE_2 = [(10, 40), (60, 50)]

try:
    if case == "earlier":
        # The database as the page before kept it, written from another
        # page of the origin: the files and their history under two keys
        # of one store "work".
        names = [os.path.basename(f) for f in sample]
        driver.get(url.replace("kolbrix.html", "blank.html"))
        driver.execute_async_script(
            "const [names, b64s, done] = arguments;"
            "const files = names.map((name, i) => ({ name, bytes: Uint8Array.from(atob(b64s[i]), (c) => c.charCodeAt(0)) }));"
            "const r = indexedDB.open('kolbrix', 1);"
            "r.onupgradeneeded = () => r.result.createObjectStore('work');"
            "r.onsuccess = () => { const t = r.result.transaction('work', 'readwrite'); const s = t.objectStore('work');"
            "  s.put(files, 'files');"
            "  s.put({ names, undo: [{ kind: 'pixels', pixels: [[40, 3, 1, 5, 0], [41, 3, 1, 5, 0]] }], redo: [],"
            "          dirty: true, savedDepth: 0 }, 'history');"
            "  t.oncomplete = () => { r.result.close(); done(true); }; };",
            names, [base64.b64encode(open(f, "rb").read()).decode() for f in sample])
    without_locks()
    driver.get(url)
    started()
    if case == "nolocks":
        # Two tabs without Web Locks: who holds what is asked by a roll call
        # over a BroadcastChannel.
        check(driver.execute_script("return navigator.locks === undefined"), "no locks: the page has Web Locks")
        tab_a = driver.current_window_handle
        open_set(sample)
        paint(LINE_1, 3)
        a_one = sheet_pixels()
        settle()
        tab_b = new_tab()
        entries = kept_entries()
        check(len(entries) == 1 and "open in another tab" in entries[0][1] and set_name() == "",
              f"no locks: tab B's list {entries}")
        open_set(other)
        paint(LINE_2, 5)
        b_one = sheet_pixels()
        settle()
        for tab, title, pixels in ((tab_a, SAMPLE, a_one), (tab_b, OTHER, b_one), (tab_a, SAMPLE, a_one)):
            to_tab(tab)
            reload()
            shown = wait_restored()
            check(shown.startswith(restored_text(title, 1)), f"no locks: {title}: {shown!r}")
            check(sheet_pixels() == pixels, f"no locks: {title}'s pixels")
        to_tab(tab_a)
        a_key = driver.execute_script("return sessionStorage.getItem('kolbrix-record')")
        duplicated(a_key, SAMPLE, 1, a_one, "no locks")
        # A copy of A's record in a third tab, asked first, under a key of
        # its own.
        new_tab()
        driver.find_element(By.CSS_SELECTOR, f"button[data-kept='{a_key}']").click()
        wait_for(lambda: driver.find_elements(By.ID, "replace-yes"), "the question before a copy")
        click("replace-yes")
        check(wait_restored().startswith(restored_text(SAMPLE, 1)), "no locks: the copy")
        check(driver.execute_script("return sessionStorage.getItem('kolbrix-record')") not in (None, a_key),
              "no locks: the copy took A's key")
    elif case == "full":
        driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                               {"origin": "http://localhost:" + str(server.server_address[1]), "quotaSize": 2000})
        open_set(sample)
        shown = wait_for(lambda: status() if "Warning" in status() else "", "the warning")
        check(shown.startswith(SAMPLE + ": 256 blocks") and
              re.search(r"\nWarning: the work could not be kept in this browser \([^)]+\); a reload would lose the edits "
                        r"since\. Save the set to keep them\.$", shown), f"full: {shown!r}")
        paint(LINE_1, 3)
        settle()
        check(status().count("Warning") == 1, "full: the warning said twice")
    elif case == "earlier":
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 1)), f"earlier: {shown!r}")
        pal = open(sample[2], "rb").read()
        got = driver.execute_script("return Array.from(document.getElementById('sheet').getContext('2d')"
                                    ".getImageData(40, 3, 2, 1).data);")
        colour = [(4 * pal[15 + c]) & 255 for c in range(3)]
        check(got == colour + [255] + colour + [255], f"earlier: the kept edit's pixels {got}")
        stores = driver.execute_async_script(
            "const done = arguments[0]; const r = indexedDB.open('kolbrix');"
            "r.onsuccess = () => { const d = r.result; done([d.version, Array.from(d.objectStoreNames)]); d.close(); };")
        check(stores == [2, ["changes", "files", "records"]], f"earlier: the database afterwards {stores}")
        # Taken up as this tab's own: a reload restores it again.
        reload()
        check(wait_restored().startswith(restored_text(SAMPLE, 1)), "earlier: the reload after")
    elif case == "old":
        # Tab B holds a record made 40 days old; 22 more are kept, one of
        # them 31 days old. A tab that starts keeps B's and the newest 20.
        tab_a = driver.current_window_handle
        tab_b = new_tab()
        open_set(sample)
        settle()
        b_key = driver.execute_script("return sessionStorage.getItem('kolbrix-record')")
        day = 864e5
        driver.execute_async_script(
            "const [bKey, day, done] = arguments; const now = Date.now(); const r = indexedDB.open('kolbrix');"
            "r.onsuccess = () => { const t = r.result.transaction(['records', 'files', 'changes'], 'readwrite');"
            "  const records = t.objectStore('records');"
            "  records.get(bKey).onsuccess = (e) => { const v = e.target.result; v.changed = now - 40 * day; records.put(v, bKey); };"
            "  for (let i = 0; i < 22; ++i) {"
            "    const k = 'old-' + i, changed = i === 5 ? now - 31 * day : now - i * 3600e3;"
            "    records.put({ key: k, title: 'set ' + i, unsaved: i, undo: 0, redo: 0, dirty: false, savedDepth: 0,"
            "                  changed, digest: 'x' }, k);"
            "    t.objectStore('files').put({ set: [], container: null, digest: 'x' }, k);"
            "    t.objectStore('changes').put({ kind: 'swap', a: 1, b: 2 }, [k, 0, 0]);"
            "  }"
            "  t.oncomplete = () => { r.result.close(); done(true); }; };", b_key, day)
        to_tab(tab_a)
        reload()
        entries = dict(kept_entries())
        expected = {"old-" + str(i) for i in range(22) if i != 5 and i < 21}
        check(set(entries) == expected | {b_key}, f"old: the records kept {sorted(entries)}")
        left = driver.execute_async_script(
            "const done = arguments[0]; const r = indexedDB.open('kolbrix');"
            "r.onsuccess = () => { const t = r.result.transaction(['records', 'files', 'changes']);"
            "  Promise.all(['records', 'files', 'changes'].map((s) => new Promise((ok) => {"
            "    t.objectStore(s).getAllKeys().onsuccess = (e) => ok(e.target.result.map((k) => Array.isArray(k) ? k[0] : k)); })))"
            "  .then((all) => { r.result.close(); done(all.map((keys) => Array.from(new Set(keys)).sort())); }); };")
        check(left[0] == left[1] == sorted(expected | {b_key}) and set(left[2]) == expected,
              f"old: what the database holds {left}")
        check(entries.get(b_key, "").endswith("open in another tab Open a copy here"), f"old: B's entry {entries.get(b_key)!r}")
    elif case == "tabs":
        # Tab A opens the sample and draws a line; tab B, opened meanwhile,
        # restores nothing (A holds its record) and lists it; it opens
        # another set; A draws a second line; both are reloaded.
        tab_a = driver.current_window_handle
        open_set(sample)
        untouched = sheet_pixels()
        paint(LINE_1, 3)
        settle()
        tab_b = new_tab()
        check(set_name() == "", f"tabs: tab B opened a set by itself: {set_name()!r}")
        entries = kept_entries()
        check(len(entries) == 1 and entries[0][1].startswith(SAMPLE + ": 1 unsaved edit, last changed ") and
              "open in another tab" in entries[0][1], f"tabs: tab B's list {entries}")
        a_key = entries[0][0] if entries else None
        open_set(other)
        paint([(200, 100), (250, 120)], 5)
        b_one = sheet_pixels()
        settle()
        to_tab(tab_a)
        paint(LINE_2, 12)
        a_two = sheet_pixels()
        check(a_two != untouched, "tabs: the lines changed nothing")
        settle()
        check(driver.execute_script("return sessionStorage.getItem('kolbrix-record')") == a_key,
              "tabs: tab A's key is not the one listed in B")
        for order in ((tab_a, tab_b), (tab_b, tab_a)):
            for tab in order:
                to_tab(tab)
                reload()
                shown = wait_restored()
                title, edits, pixels = (SAMPLE, 2, a_two) if tab == tab_a else (OTHER, 1, b_one)
                check(shown.startswith(restored_text(title, edits)), f"tabs: reloaded {title}: {shown!r}")
                check(set_name() == title + " (unsaved)", f"tabs: the name after the reload {set_name()!r}")
                check(sheet_pixels() == pixels, f"tabs: {title} restored with other pixels")
                check(not driver.find_elements(By.ID, "kept-list") or
                      all(k != driver.execute_script("return sessionStorage.getItem('kolbrix-record')")
                          for k, _ in kept_entries()), "tabs: a tab lists its own record")
        # Undo after the reload takes back A's own second line, not B's.
        to_tab(tab_a)
        click("undo")
        a_one = sheet_pixels()
        click("redo")
        check(a_one not in (a_two, untouched), "tabs: undo after the reload")

        # A third tab lists both, each open elsewhere; it opens a copy of A's
        # (asked first, refused once) and edits it apart from A.
        tab_c = new_tab()
        entries = kept_entries()
        texts = sorted(t.split(":")[0] for _, t in entries)
        check(texts == sorted([SAMPLE, OTHER]) and all("open in another tab" in t for _, t in entries),
              f"tabs: tab C's list {entries}")
        copy_button = next((k for k, t in entries if t.startswith(SAMPLE)), None)
        driver.find_element(By.CSS_SELECTOR, f"button[data-kept='{copy_button}']").click()
        wait_for(lambda: driver.find_elements(By.ID, "replace-no"), "the question before a copy")
        click("replace-no")
        time.sleep(0.3)
        check(set_name() == "", "tabs: refused, the copy was opened all the same")
        driver.find_element(By.CSS_SELECTOR, f"button[data-kept='{copy_button}']").click()
        wait_for(lambda: driver.find_elements(By.ID, "replace-yes"), "the question before a copy")
        click("replace-yes")
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 2)), f"tabs: the copy in tab C: {shown!r}")
        check(sheet_pixels() == a_two, "tabs: the copy's pixels")
        c_key = driver.execute_script("return sessionStorage.getItem('kolbrix-record')")
        check(c_key and c_key != a_key, f"tabs: the copy has A's key {c_key!r}")
        paint([(300, 200)], 7)
        c_three = sheet_pixels()
        settle()
        for tab, title, edits, pixels in ((tab_a, SAMPLE, 2, a_two), (tab_c, SAMPLE, 3, c_three),
                                          (tab_b, OTHER, 1, b_one), (tab_c, SAMPLE, 3, c_three),
                                          (tab_a, SAMPLE, 2, a_two)):
            to_tab(tab)
            reload()
            shown = wait_restored()
            check(shown.startswith(restored_text(title, edits)), f"three tabs: {title}: {shown!r}")
            check(sheet_pixels() == pixels, f"three tabs: {title} with {edits} edits restored with other pixels")
        # A third set in C's place: it writes only its own record.
        to_tab(tab_c)
        open_set(third, "replace-yes")
        paint([(5, 5)], 9)
        c_third = sheet_pixels()
        settle()
        for tab, title, edits, pixels in ((tab_a, SAMPLE, 2, a_two), (tab_b, OTHER, 1, b_one),
                                          (tab_c, THIRD, 1, c_third)):
            to_tab(tab)
            reload()
            shown = wait_restored()
            check(shown.startswith(restored_text(title, edits)), f"third set: {title}: {shown!r}")
            check(sheet_pixels() == pixels, f"third set: {title}")

        # Tab A closed: a new tab lists its record as free, and opens it at
        # a click, without a question, as its own.
        to_tab(tab_a)
        close_tab()
        to_tab(tab_b)
        tab_d = new_tab()
        entries = dict(kept_entries())
        check(a_key in entries and "open in another tab" not in entries[a_key] and
              sum("open in another tab" in t for t in entries.values()) == 2, f"tabs: tab D's list {entries}")
        driver.find_element(By.CSS_SELECTOR, f"button[data-kept='{a_key}']").click()
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 2)), f"tabs: A's record in tab D: {shown!r}")
        check(not driver.find_elements(By.ID, "replace"), "tabs: a free record was asked about")
        check(sheet_pixels() == a_two, "tabs: A's record in tab D, its pixels")
        check(driver.execute_script("return sessionStorage.getItem('kolbrix-record')") == a_key,
              "tabs: tab D does not own A's record")
        duplicated(a_key, SAMPLE, 2, a_two, "tabs")
    elif case == "container":
        # A Mega Drive-like ROM with the sample's parts packed in it.
        rng = random.Random(5)
        rom = bytearray(rng.randrange(256) for _ in range(1 << 18))
        rom[0x100:0x104] = b"SEGA"
        # The index and the PAL packed (methods 1 and 2), the RAW file plain
        # at an odd place; edits of shared sub-tiles everywhere keep each
        # part's size, so that the ROM takes them without room to spare.
        places = {"idx": 0x4000, "raw": 0x9001, "pal": 0x30000}
        raw_length = os.path.getsize(sample[1])
        for (role, at), path, method in zip(places.items(), sample, (1, 0, 2)):
            data = open(path, "rb").read()
            if method:
                packed = os.path.join(work, role + ".rnc")
                subprocess.run([kolbrix_rnc, "pack", "--method", str(method), path, packed], check=True,
                               stdout=subprocess.DEVNULL)
                data = open(packed, "rb").read()
            rom[at:at + len(data)] = data
        game = os.path.join(work, "game.bin")
        with open(game, "wb") as f:
            f.write(rom)
        title = "game.bin: idx stream at 0x00004000, raw plain at 0x00009001, pal stream at 0x00030000"
        driver.find_element(By.ID, "open-container").send_keys(game)
        wait_for(lambda: "found in game.bin" in status(), "the container")
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element(By.ID, "container-idx")).select_by_value("0x00004000")
        Select(driver.find_element(By.ID, "container-pal")).select_by_value("0x00030000")
        Select(driver.find_element(By.ID, "container-raw")).select_by_value("plain")
        for field, value in (("container-raw-at", "0x9001"), ("container-raw-length", str(raw_length))):
            driver.find_element(By.ID, field).clear()
            driver.find_element(By.ID, field).send_keys(value)
        click("container-open")
        wait_for(lambda: "Extraction complete" in status(), "the set from the container")
        check(set_name() == title, f"container: the name {set_name()!r}")
        set_shared(True)

        def save_container():
            fresh_downloads()
            click("save-container")
            return downloaded(["game.bin"])[0]

        paint(LINE_1, 4)
        paint(LINE_2, 9)
        without_reload = save_container()
        check(without_reload != bytes(rom), "container: the edits changed nothing")
        pixels = sheet_pixels()
        click("undo")  # one edit away from the saved state
        settle()
        reload()
        shown = wait_restored()
        check(shown.startswith(restored_text(title, 1)), f"container: after the reload: {shown!r}")
        check(set_name() == title + " (unsaved)", f"container: the name after the reload {set_name()!r}")
        click("redo")
        check(sheet_pixels() == pixels, "container: redo after the reload")
        check(set_name() == title, f"container: back at the saved state, the name {set_name()!r}")
        after_reload = save_container()
        check(after_reload == without_reload, "container: the save after the reload differs from the one before")
        # And once more with the edits unsaved at the reload.
        set_shared(True)
        paint([(100, 100), (110, 104)], 11)
        settle()
        reload()
        shown = wait_restored()
        check(shown.startswith(restored_text(title, 1)), f"container: the second reload: {shown!r}")
        edited = save_container()
        check(edited not in (without_reload, bytes(rom)), "container: the third edit was not saved")
        check(status() != "Error: open a set from a container first.", "container: save refused after the reload")
    elif case == "zip":
        for files, stem in ((sample, "sample"), (other, "other")):
            open_set(files)
            paint(LINE_1, 6)
            names = [os.path.basename(f) for f in files]
            plain = saved_plain(names)
            shown = status()
            handed = ("Handed " + ", ".join(names) + " to the browser's downloads; if it asks whether this page may "
                      "download several files, allow it, or use Save as .zip")
            check(shown.endswith(handed), f"zip: the status after downloads {shown!r}")
            fresh_downloads()
            click("save-zip")
            (archive,) = downloaded([stem + ".zip"])
            check(status().endswith("Handed " + stem + ".zip (" + ", ".join(names) + ") to the browser's downloads."),
                  f"zip: the status {status()!r}")
            with zipfile.ZipFile(io.BytesIO(archive)) as z:
                check(z.testzip() is None, "zip: a file's CRC-32 is wrong")
                check(z.namelist() == names, f"zip: the names {z.namelist()}")
                check(all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist()), "zip: not stored")
                check([z.read(n) for n in names] == plain, f"zip: {stem}'s files differ from a plain save")
            check(plain[1] != open(files[1], "rb").read(), "zip: the edit changed nothing")
    elif case == "inplace":
        # The picker replaced by one that hands out handles of the
        # origin-private file system, holding copies of the sample.
        def opfs_put(name, data):
            driver.execute_async_script(
                "const [name, b64, done] = arguments;"
                "const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));"
                "navigator.storage.getDirectory().then(async (root) => {"
                "  const h = await root.getFileHandle(name, { create: true });"
                "  const w = await h.createWritable(); await w.write(bytes); await w.close(); done(true); });",
                name, base64.b64encode(data).decode())

        def opfs_get(name):
            return base64.b64decode(driver.execute_async_script(
                "const [name, done] = arguments;"
                "navigator.storage.getDirectory().then(async (root) => {"
                "  const f = await (await root.getFileHandle(name)).getFile();"
                "  const u = new Uint8Array(await f.arrayBuffer()); let s = '';"
                "  for (const b of u) s += String.fromCharCode(b); done(btoa(s)); });", name))

        def fake_picker(failing=None, at="write"):
            """The picker hands out the three handles, the PAL first; failing:
            a name whose handle is a fake that reads, and whose write (at
            "write") or close (at "close", the real write aborted) fails as a
            full disk makes it fail."""
            driver.execute_script(
                "const [failing, at] = arguments;"
                "const full = () => new DOMException('There is not enough space on the disk.', 'QuotaExceededError');"
                "window.showOpenFilePicker = async () => {"
                "  const root = await navigator.storage.getDirectory();"
                "  const hs = [];"
                "  for (const n of ['sample.pal', 'sample.idx', 'sample.raw']) {"
                "    const h = await root.getFileHandle(n);"
                "    hs.push(n !== failing ? h : { kind: 'file', name: n, getFile: () => h.getFile(),"
                "      queryPermission: async () => 'granted',"
                "      createWritable: async () => {"
                "        const real = await h.createWritable();"
                "        return { write: async (data) => { if (at === 'write') throw full(); await real.write(data); },"
                "          close: async () => { await real.abort(); throw full(); }, abort: () => real.abort() }; } });"
                "  }"
                "  return hs;"
                "};", failing, at)

        names = [os.path.basename(f) for f in sample]
        originals = [open(f, "rb").read() for f in sample]
        for name, data in zip(names, originals):
            opfs_put(name, data)
        check(driver.find_element(By.ID, "open-in-place").is_displayed(), "in place: no open-in-place button")
        fake_picker()
        driver.execute_script("document.getElementById('status').textContent = '';")
        click("open-in-place")
        wait_for(lambda: "Extraction complete" in status(), "the set opened in place")
        check(set_name() == SAMPLE, f"in place: the name {set_name()!r}")
        paint(LINE_1, 3)
        check(driver.title.startswith("\u2022 " + SAMPLE), f"in place: the title while unsaved {driver.title!r}")
        click("save")
        wait_for(lambda: "in place." in status() or "Error" in status(), "the save in place")
        check(status().endswith("Wrote " + ", ".join(names) + " in place."), f"in place: the status {status()!r}")
        written = [opfs_get(n) for n in names]
        check(not driver.title.startswith("\u2022"), f"in place: the title once written {driver.title!r}")
        check(written != originals, "in place: nothing changed in the files")
        # The files written are those of a plain save (the zip, read apart).
        fresh_downloads()
        click("save-zip")
        (archive,) = downloaded(["sample.zip"])
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            check([z.read(n) for n in names] == written, "in place: the files written differ from a plain save")
        # After a reload: saved, with the handles kept; a second edit is
        # written in place again.
        reload()
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 0)), f"in place: after the reload {shown!r}")
        paint(LINE_2, 5)
        click("save")
        wait_for(lambda: "in place." in status() or "Error" in status(), "the second save in place")
        check(status().endswith("Wrote " + ", ".join(names) + " in place."), f"in place: after a reload {status()!r}")
        second = [opfs_get(n) for n in names]
        check(second[1] != written[1], "in place: the second edit was not written")
        # A write that fails: named, with why, and the set stays unsaved.
        fake_picker("sample.raw")
        click("open-in-place")
        wait_for(lambda: "Extraction complete" in status(), "the set with a failing file")
        paint([(200, 200)], 8)
        click("save")
        wait_for(lambda: "Error" in status(), "the failed write")
        shown = status()
        check("Error: sample.raw could not be written: There is not enough space on the disk.\n"
              "Nothing was written. The set stays unsaved" in shown, f"in place: the failure {shown!r}")
        check(driver.title.startswith("\u2022 "), f"in place: after a failed write the title {driver.title!r}")
        check(set_name() == SAMPLE + " (unsaved)", f"in place: after a failed write the name {set_name()!r}")
        # All or nothing: the two that could be written were let go too.
        check([opfs_get(n) for n in names] == second, "in place: a file changed though a write failed")
        settle()
        reload()
        check(wait_restored().startswith(restored_text(SAMPLE, 1)), "in place: the failed save counted as saved")

        def reopen(failing=None, at="write"):
            fake_picker(failing, at)
            driver.execute_script("document.getElementById('status').textContent = '';")
            click("open-in-place")
            wait_for(lambda: "Extraction complete" in status() or driver.find_elements(By.ID, "replace-yes"),
                     "the set opened in place again")
            if driver.find_elements(By.ID, "replace-yes"):
                click("replace-yes")
                wait_for(lambda: "Extraction complete" in status(), "the set opened in place again")

        def save_fails(what):
            click("save")
            wait_for(lambda: "Error" in status(), "the refused save")
            check(driver.title.startswith("\u2022 ") and set_name() == SAMPLE + " (unsaved)",
                  f"in place: {what}: saved all the same ({set_name()!r})")
            return status()

        # A close that fails after one went through: said exactly, the one
        # after it let go, the set unsaved.
        reopen("sample.raw", "close")
        paint([(201, 200)], 9)
        shown = save_fails("a close failed")
        check(shown.endswith("Error: sample.raw could not be written: There is not enough space on the disk.\n"
                             "Wrote sample.idx in place; sample.pal left as it was. The set stays unsaved; save again "
                             "once the files can be written, or use Save as .zip."), f"in place: a close failed {shown!r}")
        third = [opfs_get(n) for n in names]
        check(third[0] != second[0] and third[1:] == second[1:], "in place: not only the IDX written before the failed close")
        # A file another program changed since the open, or since the last
        # save here: nothing written, and the file named.
        for after_save in (False, True):
            reopen()
            if after_save:
                paint([(202, 200)], 10)
                click("save")
                wait_for(lambda: "in place." in status() or "Error" in status(), "the save before the change")
                check(status().endswith("in place."), f"in place: the save before the change {status()!r}")
            before = [opfs_get(n) for n in names]
            opfs_put("sample.pal", before[2] + b"\x00")  # another program's change
            paint([(203, 200)], 11)
            shown = save_fails("a file changed on disk")
            check(shown.endswith("Error: sample.pal was changed by another program since it was opened or last saved "
                                 "here.\nNothing was written. The set stays unsaved; open the set again to see the other "
                                 "program's change, or keep these edits with Save as .zip."),
                  f"in place: a file changed on disk (after a save: {after_save}) {shown!r}")
            check([opfs_get(n) for n in names] == before[:2] + [before[2] + b"\x00"],
                  "in place: written over a file another program changed")
            opfs_put("sample.pal", before[2])
    elif case == "reload":
        names = [os.path.basename(f) for f in sample]
        open_set(sample)
        check(driver.title.startswith(SAMPLE) and set_name() == SAMPLE, f"reload: opened {driver.title!r}")
        paint([(40, 3)], 3)
        check(driver.title.startswith("\u2022 " + SAMPLE + " \u2013 "), f"reload: the title {driver.title!r}")
        check(set_name() == SAMPLE + " (unsaved)", f"reload: the name {set_name()!r}")
        edited = sheet_pixels()
        # The reload asked for by the page's script 0.1 s after the edit,
        # without Selenium's own wait: the copy is due 0.2 s after it.
        time.sleep(0.1)
        driver.execute_script("setTimeout(() => location.reload(), 0);")
        time.sleep(0.5)
        if alert():  # the question before leaving, where the browser asks it
            alert().accept()
        started()
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 1)), f"reload: 0.1 s after an edit: {shown!r}")
        check(sheet_pixels() == edited, "reload: 0.1 s after an edit, the pixels")
        # Three edits, a save and a reload at once: nothing unsaved.
        for k in range(3):
            paint([(41 + k, 3)], 4)
        time.sleep(0.1)
        saved_plain(names)
        check(not driver.title.startswith("\u2022") and set_name() == SAMPLE, f"reload: saved, {driver.title!r}")
        reload()
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 0)), f"reload: right after a save: {shown!r}")
        check(not driver.title.startswith("\u2022"), f"reload: restored saved, the title {driver.title!r}")
        # The controls that steer the next edit and save come back with the
        # record, ticked or not (not left to the browser's own restoring).
        def controls():
            return (driver.find_element(By.ID, "edit-shared").is_selected(),
                    driver.find_element(By.ID, "container-use-free").is_selected(),
                    driver.find_element(By.ID, "container-key").get_attribute("value"))

        for wanted in ((True, True, "0x1234"), (False, False, ""), (False, True, "77")):
            set_shared(wanted[0])
            if driver.find_element(By.ID, "container-use-free").is_selected() != wanted[1]:
                click("container-use-free")
            field = driver.find_element(By.ID, "container-key")
            field.click()
            driver.execute_script("arguments[0].select();", field)
            field.send_keys("\b" + wanted[2])
            check(controls() == wanted, f"reload: the controls were not set to {wanted}: {controls()}")
            settle()
            reload()
            check(wait_restored().startswith(restored_text(SAMPLE, 0)), f"reload: with the controls {wanted}")
            check(controls() == wanted, f"reload: the controls {controls()} came back, not {wanted}")
        # Undo after the reload goes past the saved state: unsaved again.
        click("undo")
        check(set_name() == SAMPLE + " (unsaved)", f"reload: undone past the save {set_name()!r}")
        click("redo")
        # A new tab lists the record, held by the first; once the first is
        # closed, a reload of the new tab restores the one record at once.
        settle()
        first = driver.current_window_handle
        second = new_tab()
        entries = kept_entries()
        check(len(entries) == 1 and "open in another tab" in entries[0][1] and set_name() == "",
              f"reload: the list of a second tab {entries}")
        to_tab(first)
        close_tab()
        to_tab(second)
        reload()
        shown = wait_restored()
        check(shown.startswith(restored_text(SAMPLE, 0)), f"reload: the one free record in a new tab: {shown!r}")
        check(not driver.find_elements(By.ID, "kept-list"), "reload: a list beside the record restored")
        # A record whose files were changed behind its history is refused.
        key = driver.execute_script("return sessionStorage.getItem('kolbrix-record')")
        driver.execute_async_script(
            "const [key, done] = arguments; const r = indexedDB.open('kolbrix');"
            "r.onsuccess = () => { const t = r.result.transaction('files', 'readwrite'); const s = t.objectStore('files');"
            "  s.get(key).onsuccess = (e) => { const v = e.target.result; v.set[1].bytes[500] ^= 0xFF; s.put(v, key); };"
            "  t.oncomplete = () => { r.result.close(); done(true); }; };", key)
        driver.execute_script("window.onbeforeunload = null;")
        driver.refresh()
        started()
        shown = wait_for(lambda: status() if status().startswith("Error") else "", "the refusal")
        check(shown == "Error: the kept edits of " + SAMPLE + " do not belong to the files kept with them; they are "
              "not applied, and nothing was opened.", f"reload: a changed record: {shown!r}")
        check(set_name() == "", "reload: a changed record was opened")
    elif case == "discard":
        open_set(sample)
        paint(LINE_1, 3)
        paint(LINE_2, 4)
        edited = sheet_pixels()
        settle()
        reload()
        check(wait_restored().startswith(restored_text(SAMPLE, 2)), "discard: the restore")
        for answer in ("discard-no", "discard-yes"):
            click("discard")
            wait_for(lambda: driver.find_elements(By.ID, "discard-ask"), "the question")
            asked = driver.find_element(By.ID, "discard-ask").text
            check(asked.startswith("Drop " + SAMPLE + " and its 2 unsaved edits from this page? This cannot be undone."),
                  f"discard: the question {asked!r}")
            check(set_name() == SAMPLE + " (unsaved)", "discard: the set went before the answer")
            click(answer)
            check(not driver.find_elements(By.ID, "discard-ask"), "discard: the question stays")
            if answer == "discard-no":
                check(set_name() == SAMPLE + " (unsaved)" and sheet_pixels() == edited, "discard: no dropped it")
                settle()
                reload()
                check(wait_restored().startswith(restored_text(SAMPLE, 2)), "discard: no, and the reload")
            else:
                check(set_name() == "", "discard: yes kept the set")
                settle()
                reload()
                check(not status().startswith("Restored") and set_name() == "" and
                      not driver.find_elements(By.ID, "kept-list"), f"discard: yes, and the reload: {status()!r}")
    else:
        raise SystemExit("unknown case " + case)

    problems = browser_problems()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()
    server.shutdown()

print(f"{case}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
