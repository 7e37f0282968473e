#!/usr/bin/python3
"""The page's containers with keyed and old streams, in headless Chromium,
against kolbrix-rnc and kolbrix-pack.

usage: page_keyed_test.py PAGE KOLBRIX_PACK KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR

A ROM holds the sample set's index and RAW files as keyed method 2 streams
(one key; literals only, written here from the format's description, so that
an edit has room) and its palette as an old method 1 stream. The page's table
must show them as kolbrix-rnc list does; without the key (container-key) the
keyed parts are refused in words that ask for it, with a wrong one in words
that doubt it; with it the set opens, an unchanged save gives the ROM back,
and an edit saved gives the bytes that kolbrix-pack and kolbrix-rnc replace
--key give, its streams still keyed and old. No network request and no error
in the browser's console.
"""
import os
import shutil
import struct
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import page_support as ps
import chromium  # noqa: E402  (web/chromium.py, on the path page_support puts it on)
from page_support import (check, clear_status, click_button, downloaded, fresh_downloads, literal_stream,
                          md_checksum, rows, status, wait_for)

page, kolbrix_pack, kolbrix_rnc, sample_tool, work = sys.argv[1:6]
KEY = "0x1984"
failures = ps.failures
downloads = ps.begin(work, kolbrix_pack=kolbrix_pack, kolbrix_rnc=kolbrix_rnc, sample_tool=sample_tool)

sample = os.path.join(work, "sample")
ps.make_sample(sample)
parts = {r: open(os.path.join(sample, "sample." + r), "rb").read() for r in ("idx", "raw", "pal")}


def packed(role, args):
    out = os.path.join(work, role + ".rnc")
    subprocess.run([kolbrix_rnc, "pack"] + args + [os.path.join(sample, "sample." + role), out], check=True,
                   stdout=subprocess.DEVNULL)
    return open(out, "rb").read()


# The ROM: 256 KiB of a fixed pattern, SEGA at 0x100, the three streams.
rom = bytearray((i * 7 + (i >> 9)) & 0xFF for i in range(1 << 18))
rom[0x100:0x104] = b"SEGA"
rom[0x1A4:0x1A8] = struct.pack(">I", len(rom) - 1)
places = {"idx": 0x4001, "raw": 0x8000, "pal": 0x3A001}
streams = {"idx": literal_stream(parts["idx"], int(KEY, 16)), "raw": literal_stream(parts["raw"], int(KEY, 16)),
           "pal": packed("pal", ["--method", "old"])}
for role, stream in streams.items():
    rom[places[role]:places[role] + len(stream)] = stream
rom[0x18E:0x190] = struct.pack(">H", md_checksum(rom))
rom = bytes(rom)
game = os.path.join(work, "game.bin")
with open(game, "wb") as f:
    f.write(rom)

driver = ps.start("file://" + os.path.abspath(page), network=True)


def set_key(text):
    field = driver.find_element(By.ID, "container-key")
    field.clear()
    if text:
        field.send_keys(text)


def open_container(path):
    clear_status()
    driver.find_element(By.ID, "open-container").send_keys(os.path.abspath(path))
    return wait_for(lambda: status() if "found in" in status() or status().startswith("Error") else "",
                    "the container's streams")


def choose(role, value):
    Select(driver.find_element(By.ID, "container-" + role)).select_by_value(value)


def chosen():
    return {role: Select(driver.find_element(By.ID, "container-" + role)).first_selected_option.get_attribute("value")
            for role in ("idx", "raw", "pal")}


def open_set():
    clear_status()
    click_button("container-open")
    return wait_for(lambda: status(), "the status after opening the set")


def save_container():
    fresh_downloads()
    click_button("save-container")
    try:
        return downloaded(["game.bin"])[0]
    except RuntimeError:
        print("STATUS", repr(status()))
        raise


def paint(points, colour, z):
    """The pencil over sheet pixels at zoom z."""
    ps.pencil(points, colour, z)


def cli_container(png_bytes):
    """kolbrix-rnc unpack --key of each part, kolbrix-pack of the sheet, and
    kolbrix-rnc replace --key of each part that changed."""
    trial = os.path.join(work, "trial")
    shutil.rmtree(trial, ignore_errors=True)
    os.makedirs(trial)
    shutil.copy(game, os.path.join(trial, "game.bin"))
    for role in ("idx", "raw", "pal"):
        subprocess.run([kolbrix_rnc, "unpack", "--key", KEY, "--offset", hex(places[role]), "game.bin", "part." + role],
                       cwd=trial, check=True, stdout=subprocess.DEVNULL)
    before = {r: open(os.path.join(trial, "part." + r), "rb").read() for r in ("idx", "raw", "pal")}
    with open(os.path.join(trial, "edited.png"), "wb") as f:
        f.write(png_bytes)
    subprocess.run([kolbrix_pack, "--sheet", "edited.png", "part.idx", "part.raw", "part.pal"], cwd=trial, check=True,
                   stdout=subprocess.DEVNULL)
    for role in ("idx", "raw", "pal"):
        if open(os.path.join(trial, "part." + role), "rb").read() != before[role]:
            subprocess.run([kolbrix_rnc, "replace", "--key", KEY, "--offset", hex(places[role]), "game.bin",
                            "part." + role], cwd=trial, check=True, stdout=subprocess.DEVNULL)
    return open(os.path.join(trial, "game.bin"), "rb").read()


def listed(path):
    """kolbrix-rnc list's lines as the page's table shows them: offset,
    method, unpacked, packed, leeway (none for an old stream), state."""
    out = subprocess.run([kolbrix_rnc, "list", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    table = []
    for line in out.splitlines():
        if not line.startswith("0x"):
            continue
        w = line.split()
        if w[1] == "old":
            table.append([w[0], "old 1", w[4], w[6], "none", w[-1]])
        else:
            table.append([w[0], w[2], w[4], w[6], w[8], " ".join(w[11:])])
    return table


try:
    hexes = {role: "0x%08x" % places[role] for role in places}
    # No key: the table as list shows it, the keyed parts not proposed, and
    # refused when chosen.
    shown = open_container(game)
    check(shown.startswith("3 streams found in game.bin."), f"no key: status {shown!r}")
    table = rows()
    check(table == listed(game), f"no key: the table {table} is not list's {listed(game)}")
    check([r[5] for r in table] == ["keyed", "keyed", "ok"] and table[2][1] == "old 1", f"no key: the states {table}")
    check(chosen() == {"idx": "plain", "raw": "plain", "pal": hexes["pal"]}, f"no key: proposed {chosen()}")
    choose("idx", hexes["idx"])
    choose("raw", hexes["raw"])
    refused = open_set()
    check(refused == f"Error: the stream at {hexes['idx']} is keyed: give its key in the key field.",
          f"no key: {refused!r}")
    # A wrong key, and one that is no key.
    set_key("0x1985")
    refused = open_set()
    check(refused == f"Error: the stream at {hexes['idx']}: the unpacked data does not match its CRC: "
                     "is the key right?", f"wrong key: {refused!r}")
    set_key("0x10000")
    refused = open_set()
    check(refused == "Error: the key of keyed streams is a number from 0 to 65535 (0x… or decimal).",
          f"not a key: {refused!r}")

    # The key: the parts proposed, the set open, an unchanged save.
    set_key(KEY)
    open_container(game)
    check(chosen() == hexes, f"key: proposed {chosen()}, not {hexes}")
    shown = open_set()
    check("Extraction complete" in shown, f"key: the set does not open: {shown!r}")
    check(save_container() == rom, "key: an unchanged save changed the ROM")

    # An edit, saved with the key: as the command line makes it.
    paint([(40, 3), (60, 12)], 9, 2)
    saved = save_container()
    fresh_downloads()
    click_button("export-png")
    (png,) = downloaded(["sheet.png"])
    expected = cli_container(png)
    check(saved != rom, "edit: nothing changed")
    check(saved == expected, "edit: the page's ROM differs from kolbrix-pack's and kolbrix-rnc replace --key's")
    check(struct.unpack(">H", saved[0x18E:0x190])[0] == md_checksum(saved), "edit: the checksum is not the sum")
    edited = os.path.join(work, "edited.bin")
    with open(edited, "wb") as f:
        f.write(saved)
    states = [(r[0], r[1], r[5]) for r in listed(edited)]
    check(states == [(hexes["idx"], "2", "keyed"), (hexes["raw"], "2", "keyed"), (hexes["pal"], "old 1", "ok")],
          f"edit: the streams saved are {states}")

    # The set keeps the key its parts were read with: another container
    # listed, and the key field emptied, leave its saving as it was.
    other = os.path.join(work, "other.bin")
    with open(other, "wb") as f:
        f.write(bytes(600) + packed("pal", ["--method", "1"]))
    set_key("")
    shown = open_container(other)
    check(shown.startswith("1 stream found in other.bin.") and "The set that is open stays from game.bin" in shown,
          f"apart: listing another container: {shown!r}")
    check(save_container() == saved, "apart: the set's container saved otherwise after another was listed")

    # And after a reload, from the tab's record, with the key kept there.
    time.sleep(0.5)  # the record follows a change within a fifth of a second
    clear_status()
    chromium.reload(driver)
    shown = wait_for(lambda: status() if status().startswith("Restored ") or status().startswith("Error") else "",
                     "the restore")
    check(shown.startswith("Restored "), f"reload: {shown!r}")
    check(driver.find_element(By.ID, "container-key").get_attribute("value") == "", "reload: the key field is not empty")
    check(save_container() == saved, "reload: the set's container saved otherwise after the reload")

    problems = ps.console_errors()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()

print(f"keyed: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
