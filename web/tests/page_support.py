"""What the page tests share: the work folder and the browser, the checks,
waiting on the page, its downloads, the sets made for it and what kolbrix
makes of them, and the streams and ROMs written apart from the programs.

A test calls begin() with its work folder and the programs it has, then
start() for the browser; the helpers use that browser and that folder.
"""
import base64
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import chromium  # noqa: E402  (web/chromium.py)

failures = []
work = downloads = driver = None
kolbrix = kolbrix_pack = kolbrix_rnc = sample_tool = None
tell = None  # a function whose words a timeout adds (the status, say)


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def begin(folder, **programs):
    """The work folder made afresh with its downloads folder; programs: the
    paths of kolbrix, kolbrix_pack, kolbrix_rnc and sample_tool given."""
    global work, downloads
    for name, path in programs.items():
        globals()[name] = path
    work = folder
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    return downloads


def start(url=None, network=False):
    """Chromium with its profile in the work folder; network: its requests
    recorded for browser_problems; url: the page it opens."""
    global driver
    driver = chromium.start(os.path.join(work, "profile"), downloads=downloads, logs=True)
    if network:
        driver.execute_cdp_cmd("Network.enable", {})
    if url:
        driver.get(url)
    return driver


def wait_for(condition, what, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what + ("; the status: " + repr(tell()) if tell else ""))


def status():
    return driver.find_element(By.ID, "status").text


def clear_status():
    driver.execute_script("document.getElementById('status').textContent = '';")


def click(element_id):
    driver.find_element(By.ID, element_id).click()


click_button = click


def set_name():
    return driver.find_element(By.ID, "set-name").text


def fresh_downloads():
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))


def landed(names):
    present = os.listdir(downloads)
    return all(n in present for n in names) and not any(p.endswith(".crdownload") for p in present)


def downloaded(names, seconds=20):
    wait_for(lambda: landed(names), "the downloads " + ", ".join(names), seconds)
    time.sleep(0.2)
    return [open(os.path.join(downloads, n), "rb").read() for n in names]


def rows():
    return [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
            for r in driver.find_elements(By.CSS_SELECTOR, "#streams tbody tr")]


def set_zoom(z):
    driver.execute_script("const e = document.getElementById('zoom'); e.value = arguments[0];"
                          "e.dispatchEvent(new Event('change'));", z)
    wait_for(lambda: driver.find_element(By.ID, "sheet").get_attribute("data-zoom") == str(z), "the zoom")


def pencil(points, colour, z=None):
    """The pencil in colour along points (a click for one), the sheet's box
    scrolled to its start, at zoom z (set first), or at the page's zoom
    without z. Selenium measures from the canvas's centre."""
    if z is not None:
        set_zoom(z)
    click("colour-" + str(colour))
    element = driver.find_element(By.ID, "sheet")
    if z is None:
        z = int(element.get_attribute("data-zoom"))
    driver.execute_script("window.scrollTo(0, 0); const b = document.getElementById('canvas-box');"
                          "b.scrollLeft = 0; b.scrollTop = 0;")
    w, h = element.rect["width"], element.rect["height"]

    def offset(x, y):
        return int(x * z + z / 2 - w / 2), int(y * z + z / 2 - h / 2)

    chain = ActionChains(driver).move_to_element_with_offset(element, *offset(*points[0])).click_and_hold()
    for x, y in points[1:]:
        chain = chain.move_to_element_with_offset(element, *offset(x, y))
    chain.release().perform()


def console_errors():
    return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def browser_problems():
    """The console's errors and every request of the file:// page for
    anything but a file, data or blob (that is, the network)."""
    problems = console_errors()
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent" and \
                message["params"].get("documentURL", "").startswith("file:"):
            url = message["params"]["request"]["url"]
            if not (url.startswith("file:") or url.startswith("data:") or url.startswith("blob:")):
                problems.append("network request: " + url)
    return problems


# ---------------------------------------------------------------------------
# Streams and ROMs, written apart from the programs from the format's
# description.


def md_checksum(rom):
    """Written apart from the programs: big-endian words from 0x200 to the ROM's end."""
    end = min(len(rom), struct.unpack(">I", rom[0x1A4:0x1A8])[0] + 1)
    total = 0
    for at in range(0x200, end, 2):
        total += rom[at] << 8 | (rom[at + 1] if at + 1 < end else 0)
    return total & 0xFFFF


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def literal_stream(data, key=None):
    """A method 2 stream of literals only, as a weaker packer than
    kolbrix-rnc's might make: room to spare for an edit. Bits high first
    from single bytes, literal bytes between them; the flags 0 (not locked)
    and, with a key, 1 (keyed): then each literal, and each run of them, is
    XORed with the key's low byte, the key then turned right by one bit."""
    out, state = bytearray(), {"at": -1, "n": 8, "key": key}

    def bit(b):
        if state["n"] == 8:
            state["at"], state["n"] = len(out), 0
            out.append(0)
        if b:
            out[state["at"]] |= 0x80 >> state["n"]
        state["n"] += 1

    def bits(value, count):
        for i in reversed(range(count)):
            bit((value >> i) & 1)

    def keyed(chunk):
        if key is None:
            return chunk
        low = state["key"] & 0xFF
        state["key"] = (state["key"] >> 1 | state["key"] << 15) & 0xFFFF
        return bytes(b ^ low for b in chunk)

    bits(0 if key is None else 0b01, 2)
    i = 0
    while i < len(data):
        left = len(data) - i
        if left >= 12:
            n = min(72, 12 + 4 * ((left - 12) // 4))
            bits(0b10111, 5)  # 1 0 a=1 1 c=1: a run of 12 + 4k literals
            bits((n - 12) // 4, 4)
            out.extend(keyed(data[i:i + n]))
            i += n
        else:
            bit(0)
            out.extend(keyed(data[i:i + 1]))
            i += 1
    bits(0b1111, 4)
    out.append(0)  # the end of the chunk
    bit(0)  # and of the stream
    return b"RNC\x02" + struct.pack(">IIHHBB", len(data), len(out), crc16(data), crc16(out), 0, 1) + bytes(out)


# ---------------------------------------------------------------------------
# Sets: the sample and generated ones with the format's edge cases.


def make_sample(folder):
    """kolbrix-sample's set in folder: its three files."""
    os.makedirs(folder)
    subprocess.run([sample_tool, folder], check=True, stdout=subprocess.DEVNULL)
    return [os.path.join(folder, n) for n in ("sample.idx", "sample.raw", "sample.pal")]


def pattern_subtiles(count, seed):
    data = bytearray()
    for n in range(count):
        for y in range(8):
            for x in range(0, 8, 2):
                lo = (seed + n + 3 * x + 5 * y) % 16
                hi = (seed + n + 3 * (x + 1) + 5 * y) % 16
                data.append(lo | hi << 4)
    return bytes(data)


def write_set(folder, index, raw, pal, names=("a.idx", "a.raw", "a.pal")):
    os.makedirs(folder, exist_ok=True)
    for name, content in zip(names, (index, raw, pal)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    return [os.path.join(folder, n) for n in names]


def entries(values):
    return b"".join(struct.pack(">H", v & 0xFFFF) for v in values)


def make_sets():
    sets = {}
    sets["sample"] = make_sample(os.path.join(work, "sample"))
    header = bytes(range(118))
    pal = bytes((i * 7) % 64 for i in range(48))
    rng = random.Random(7)
    sets["short index"] = write_set(os.path.join(work, "short"), entries(range(0, 600, 3))[:301],
                                    header + pattern_subtiles(300, 1), pal)
    sets["ragged RAW"] = write_set(os.path.join(work, "ragged"), entries(rng.randrange(0, 120) for _ in range(2048)),
                                   header + pattern_subtiles(100, 2)[:100 * 32 - 13], pal)
    sets["out of range"] = write_set(os.path.join(work, "range"),
                                     entries(1799 + k if k % 5 == 0 else k % 400 for k in range(2048)),
                                     header + pattern_subtiles(400, 3), pal)
    # The sample with its PAL an RNC stream (method 2) and its RAW file's
    # data block one (method 1); the page unpacks them and packs them again.
    packed = os.path.join(work, "rnc")
    os.makedirs(packed)
    shutil.copy(sets["sample"][0], os.path.join(packed, "sample.idx"))
    subprocess.run([kolbrix_rnc, "pack", "--method", "2", sets["sample"][2], os.path.join(packed, "sample.pal")],
                   check=True, stdout=subprocess.DEVNULL)
    raw = open(sets["sample"][1], "rb").read()
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(raw[118:])
    subprocess.run([kolbrix_rnc, "pack", os.path.join(work, "data.bin"), os.path.join(work, "data.rnc")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(packed, "sample.raw"), "wb") as f:
        f.write(raw[:118] + open(os.path.join(work, "data.rnc"), "rb").read())
    sets["RNC streams"] = [os.path.join(packed, n) for n in ("sample.idx", "sample.raw", "sample.pal")]
    # An index file of no bytes (every entry reads as 0xFEFF): saved as no
    # bytes, not as the text "null".
    sets["empty index"] = write_set(os.path.join(work, "empty"), b"", header + pattern_subtiles(20, 5), pal)
    sets["PAL above 63"] = write_set(os.path.join(work, "pal63"), entries(k % 200 for k in range(2048)),
                                     header + pattern_subtiles(200, 4), bytes((i * 37) % 256 for i in range(51)))
    return sets


def copy_set(files, folder):
    os.makedirs(folder, exist_ok=True)
    out = []
    for f in files:
        shutil.copy(f, folder)
        out.append(os.path.join(folder, os.path.basename(f)))
    return out


def native(files, folder):
    """kolbrix's output for the set, with the sheet as PNG: run in the set's
    folder, so that it names the files as the page does."""
    os.makedirs(folder, exist_ok=True)
    got = subprocess.run([kolbrix, "--png", "-o", os.path.abspath(folder), "--sheet", "sheet.png"] +
                         [os.path.basename(f) for f in files], cwd=os.path.dirname(files[0]),
                         stdout=subprocess.PIPE, check=True)
    return got.stdout.decode("latin-1"), open(os.path.join(folder, "sheet.png"), "rb").read()


def expected_status(out):
    """What the page's status shows of kolbrix's output: the banner and the
    progress lines left out."""
    banner_end = out.index("-------------------------------\n") + 32
    out = out[banner_end:]
    start = out.find("\rExtracting")
    end = out.index("\nExtraction complete.\n")
    out = out[:start] + out[end + 1:] if start >= 0 else out
    return out[:out.index("Sheet written to ")] if "Sheet written to " in out else out


PLAIN_LINE = re.compile(r"^[^\n]*: 256 blocks, 1799 sub-tiles, 16 colours$")
OVERLAP_NOTE = "(Bytes overlapping: the blocks share sub-tiles, and each use counts;"


def kolbrix_words(shown):
    """The status of an open without the page's plain first line and its
    note on overlap: kolbrix's own words."""
    lines = shown.split("\n")
    if lines and PLAIN_LINE.match(lines[0]):
        lines = lines[1:]
    return "\n".join(line for line in lines if not line.startswith(OVERLAP_NOTE))


# ---------------------------------------------------------------------------
# The sheet: opening a set, its pixels, painting on it.


def open_set(files, raw=False):
    clear_status()
    driver.find_element(By.ID, "open").send_keys("\n".join(os.path.abspath(f) for f in files))
    shown = wait_for(lambda: status(), "the status after opening")
    return shown if raw else kolbrix_words(shown)


def canvas():
    url = driver.execute_script("return document.getElementById('sheet').toDataURL('image/png');")
    return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")


def expected_canvas(sheet_png):
    """kolbrix's sheet as the page draws it at zoom 1: transparent pixels on
    the checkerboard of 4 x 4 cells, 255 and 204 grey."""
    im = Image.open(io.BytesIO(sheet_png)).convert("RGBA")
    out = Image.new("RGBA", im.size)
    src, dst = im.load(), out.load()
    for y in range(im.size[1]):
        for x in range(im.size[0]):
            r, g, b, a = src[x, y]
            if a == 0:
                c = 204 if ((x >> 2) + (y >> 2)) & 1 else 255
                dst[x, y] = (c, c, c, 255)
            else:
                dst[x, y] = (r, g, b, 255)
    return out


def sheet_offset(x, y, z):
    """The offset from the sheet's centre (where Selenium measures from) of
    the middle of sheet pixel (x, y), shown 512 x z by 256 x z CSS pixels."""
    element = driver.find_element(By.ID, "sheet")
    w, h = element.rect["width"], element.rect["height"]
    check(abs(w - 512 * z) < 0.5 and abs(h - 256 * z) < 0.5, f"the sheet is {w} x {h} at zoom {z}")
    return element, int(x * z + z / 2 - w / 2), int(y * z + z / 2 - h / 2)


def show_pixel(x, y, z):
    """Scrolls the sheet's box so that sheet pixel (x, y) is in view, as a
    user would before drawing there (the sheet may be wider than its box)."""
    driver.execute_script("const b = document.getElementById('canvas-box'); window.scrollTo(0, 0);"
                          "b.scrollLeft = Math.max(0, arguments[0] - 40); b.scrollTop = Math.max(0, arguments[1] - 40);",
                          x * z, y * z)


def paint(points, colour, z):
    """Chooses colour and paints with the pencil: a click for one point, a
    drag for several."""
    click("colour-" + str(colour))
    show_pixel(points[0][0], points[0][1], z)
    element, dx, dy = sheet_offset(points[0][0], points[0][1], z)
    chain = ActionChains(driver).move_to_element_with_offset(element, dx, dy).click_and_hold()
    for x, y in points[1:]:
        element, dx, dy = sheet_offset(x, y, z)
        chain = chain.move_to_element_with_offset(element, dx, dy)
    chain.release().perform()
