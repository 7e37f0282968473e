#!/usr/bin/python3
"""The page's containers in headless Chromium, against the command line.

usage: page_container_test.py CASE PAGE KOLBRIX_PACK KOLBRIX_RNC KOLBRIX_SAMPLE WORKDIR

CASE is one of:
  second    a second container, and a smaller one, listed after an edit: the set
            stays the first one's and saves into it only; parts past a
            container's end are refused before a byte is read
  memory    containers too big for the module's memory: the page says so and
            stays as it was
  checksum  the Mega Drive checksum for ROM ends (0x1A4) from 0 to 0xFFFFFFFF,
            within, at and past the file's end
  free      the free space after a stream and a stream that needs more leeway
            than its header holds, used and refused as kolbrix-rnc replace
            --use-free-space and --allow-leeway use and refuse them
Every container saved is compared byte for byte with what kolbrix-rnc unpack,
kolbrix-pack and kolbrix-rnc replace make of the page's exported sheet. No
error in the browser's console is allowed.
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import page_support as ps
from page_support import (check, clear_status, click, downloaded, fresh_downloads, literal_stream, md_checksum,
                          rows, set_name, status)

case, page, kolbrix_pack, kolbrix_rnc, sample_tool, work = sys.argv[1:7]
failures = ps.failures
ROLES = ("idx", "raw", "pal")
downloads = ps.begin(work, kolbrix_pack=kolbrix_pack, kolbrix_rnc=kolbrix_rnc, sample_tool=sample_tool)

# ---------------------------------------------------------------------------
# Containers, and what the command line makes of them.


def build_rom(size, seed, pieces, rom_end=None):
    """A Mega Drive ROM of random bytes with pieces ({offset: bytes}) in it,
    its end at 0x1A4 (the file's last byte unless given) and its checksum."""
    rng = random.Random(seed)
    rom = bytearray(rng.randrange(256) for _ in range(size))
    rom[0x100:0x110] = b"SEGA MEGA DRIVE "
    for at, data in pieces.items():
        rom[at:at + len(data)] = data
    rom[0x1A4:0x1A8] = struct.pack(">I", size - 1 if rom_end is None else rom_end)
    rom[0x18E:0x190] = struct.pack(">H", md_checksum(rom))
    return bytes(rom)


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def packed(data, method, tag, *options):
    plain, out = write(tag + ".plain", data), os.path.join(work, tag + ".rnc")
    subprocess.run([kolbrix_rnc, "pack", "--method", str(method), plain, out], check=True, stdout=subprocess.DEVNULL)
    return open(out, "rb").read()


def cli_container(path, parts, png_bytes, options=()):
    """The command line's container for an edited sheet: each part taken
    out (kolbrix-rnc unpack for a stream, the bytes for a plain part),
    kolbrix-pack of the sheet onto them, the plain parts written back in
    place, kolbrix-rnc replace (with options) of each stream part that
    changed. (bytes, None), or (None, replace's words) when one is refused."""
    trial = os.path.join(work, "trial")
    shutil.rmtree(trial, ignore_errors=True)
    os.makedirs(trial)
    rom = bytearray(open(path, "rb").read())
    for role in ROLES:
        kind, at, length = parts[role]
        target = os.path.join(trial, "part." + role)
        if kind == "stream":
            subprocess.run([kolbrix_rnc, "unpack", "--offset", hex(at), path, target], check=True,
                           stdout=subprocess.DEVNULL)
        else:
            with open(target, "wb") as f:
                f.write(rom[at:at + length])
    before = {r: open(os.path.join(trial, "part." + r), "rb").read() for r in ROLES}
    with open(os.path.join(trial, "edited.png"), "wb") as f:
        f.write(png_bytes)
    subprocess.run([kolbrix_pack, "--sheet", "edited.png", "part.idx", "part.raw", "part.pal"], cwd=trial, check=True,
                   stdout=subprocess.DEVNULL)
    after = {r: open(os.path.join(trial, "part." + r), "rb").read() for r in ROLES}
    for role in ROLES:
        kind, at, length = parts[role]
        if kind == "plain" and after[role] != before[role]:
            assert len(after[role]) == length
            rom[at:at + length] = after[role]
    game = os.path.join(trial, "game.bin")
    with open(game, "wb") as f:
        f.write(rom)
    replaced = False
    for role in ROLES:
        kind, at, _ = parts[role]
        if kind == "stream" and after[role] != before[role]:
            got = subprocess.run([kolbrix_rnc, "replace", "--offset", hex(at), *options, game,
                                  os.path.join(trial, "part." + role)], stdout=subprocess.PIPE, text=True)
            if got.returncode != 0:
                return None, got.stdout
            replaced = True
    out = bytearray(open(game, "rb").read())
    if not replaced and out != open(path, "rb").read():
        out[0x18E:0x190] = struct.pack(">H", md_checksum(out))
    return bytes(out), None


# ---------------------------------------------------------------------------
# The browser.

driver = ps.start("file://" + os.path.abspath(page))
ps.tell = status


def wait_for(condition, what, seconds=30):
    return ps.wait_for(condition, what, seconds)


def open_container(path, seconds=30):
    clear_status()
    driver.find_element(By.ID, "open-container").send_keys(os.path.abspath(path))
    return wait_for(lambda: status(), "the container's listing", seconds)


def answer_question(answer):
    buttons = driver.find_elements(By.ID, answer)
    if buttons:
        buttons[0].click()


def choose_parts(parts):
    """Chooses each part in the selects and fields: a stream by its offset,
    a plain part by its place (and the RAW file's length)."""
    for role in ROLES:
        kind, at, length = parts[role]
        select = Select(driver.find_element(By.ID, "container-" + role))
        if kind == "stream":
            select.select_by_value("0x%08x" % at)
            continue
        select.select_by_value("plain")
        field = driver.find_element(By.ID, "container-" + role + "-at")
        field.clear()
        field.send_keys(hex(at))
        if role == "raw":
            field = driver.find_element(By.ID, "container-raw-length")
            field.clear()
            field.send_keys(str(length))


def open_parts(parts, answer="replace-yes"):
    """Opens the set from the container listed (answering a question about
    unsaved edits with answer)."""
    choose_parts(parts)
    clear_status()
    click("container-open")
    time.sleep(0.3)
    answer_question(answer)
    return wait_for(lambda: status(), "the set from the container")


def expected_name(container, parts, unsaved=False):
    return container + ": " + ", ".join(
        role + (" stream at " if parts[role][0] == "stream" else " plain at ") + "0x%08x" % parts[role][1]
        for role in ROLES) + (" (unsaved)" if unsaved else "")


def paint(points, colour, z=2):
    """The pencil in colour along points, at zoom z, as a user's drag."""
    ps.pencil(points, colour, z)


def exported_sheet():
    fresh_downloads()
    click("export-png")
    return downloaded(["sheet.png"])[0]


def save_container(name):
    """The container the page saves, or None (with the status) when nothing
    was downloaded."""
    fresh_downloads()
    clear_status()
    click("save-container")
    said = wait_for(lambda: status(), "the status of a container save")
    if said.startswith("Error"):
        time.sleep(0.5)
        check(not os.listdir(downloads), "a container was downloaded with " + repr(said))
        return None, said
    return downloaded([name])[0], said


def tick(element_id, on):
    box = driver.find_element(By.ID, element_id)
    if box.is_selected() != on:
        box.click()


browser_problems = ps.console_errors


# ---------------------------------------------------------------------------

sample = os.path.join(work, "sample")
ps.make_sample(sample)
original = [open(os.path.join(sample, "sample." + r), "rb").read() for r in ROLES]


def game_a():
    """gameA.bin: the sample's index and RAW file as streams with room for
    an edit, its PAL stored plain at 0xC000."""
    idx, raw = literal_stream(original[0]), literal_stream(original[1])
    parts = {"idx": ("stream", 0x2001, 0), "raw": ("stream", 0x2001 + len(idx) + 15, 0),
             "pal": ("plain", 0x1C000, 48)}
    return build_rom(1 << 18, 5, {0x2001: idx, parts["raw"][1]: raw, 0x1C000: original[2]}), parts


EDIT = [(40, 3), (60, 12)]

try:
    if case == "second":
        rom_a, parts_a = game_a()
        path_a = write("gameA.bin", rom_a)
        # gameB.bin: the same set at other places; small.bin: 8 KiB.
        idx_b = packed(original[0], 1, "b-idx")
        raw_b = literal_stream(original[1])
        rom_b = build_rom(1 << 17, 6, {0x801: idx_b, 0x1800: raw_b, 0x1F000: original[2]})
        path_b = write("gameB.bin", rom_b)
        small = build_rom(8192, 7, {0x1000: packed(b"a small stream " * 20, 2, "small")})
        path_small = write("small.bin", small)

        shown = open_container(path_a)
        check(shown.startswith("2 streams found in gameA.bin."), f"gameA: {shown!r}")
        open_parts(parts_a)
        check(set_name() == expected_name("gameA.bin", parts_a), f"gameA: set-name {set_name()!r}")
        paint(EDIT, 9)
        png = exported_sheet()
        expected_a, _ = cli_container(path_a, parts_a, png)

        # gameB only listed: the set, its name and its container stay.
        shown = open_container(path_b)
        check(shown == "2 streams found in gameB.bin.\nThe set that is open stays from gameA.bin, and Save container "
              "saves into that.", f"gameB listed: {shown!r}")
        check(len(rows()) == 2 and rows()[0][0] == "0x00000801", f"gameB's table: {rows()}")
        check(set_name() == expected_name("gameA.bin", parts_a, unsaved=True), f"after gameB: set-name {set_name()!r}")
        saved, said = save_container("gameA.bin")
        check(said == "Saved gameA.bin with the edits in it.", f"after gameB: {said!r}")
        check(saved == expected_a, "after gameB: the saved container is not gameA with the edit as the command line "
              "makes it")
        check("gameB.bin" not in os.listdir(downloads), "gameB.bin was downloaded")
        check(open(path_b, "rb").read() == rom_b, "gameB.bin changed")

        # A smaller container (8 KiB; gameA's PAL lies at 0x1C000) listed
        # after a second edit: the set still saves into gameA, whole.
        paint([(200, 100), (230, 120)], 4)
        png = exported_sheet()
        expected_a, _ = cli_container(path_a, parts_a, png)
        shown = open_container(path_small)
        check(shown.startswith("1 stream found in small.bin.\nThe set that is open stays from gameA.bin"),
              f"small listed: {shown!r}")
        saved, said = save_container("gameA.bin")
        check(saved == expected_a, "after small.bin: the saved container is not gameA with both edits")
        # The three files saved one by one: what kolbrix-pack makes of the
        # parts, the index first (not palette bytes).
        fresh_downloads()
        click("save")
        names = ["gameA.bin stream 0x%08x.idx" % parts_a["idx"][1], "gameA.bin stream 0x%08x.raw" % parts_a["raw"][1],
                 "gameA.bin plain 0x%08x.pal" % parts_a["pal"][1]]
        files = downloaded(names)
        trial = os.path.join(work, "trial")
        check(files == [open(os.path.join(trial, "part." + r), "rb").read() for r in ROLES],
              "the set's three files are not kolbrix-pack's")
        # Parts chosen past small.bin's end: refused before a byte is read;
        # the set stays gameA's.
        for role, at, words in (("pal", 0x1FF0, "the plain part at 0x00001ff0 runs past the container's end"),
                                ("idx", 0x2000, "offset 0x00002000 is not inside the container (8192 bytes)")):
            parts = {"idx": ("stream", 0x1000, 0), "raw": ("stream", 0x1000, 0), "pal": ("stream", 0x1000, 0)}
            parts[role] = ("plain", at, 4096 if role == "idx" else 48)
            said = open_parts(parts, "replace-no")
            check(said.startswith("Error: " + words + ".\nThe set that was open stays open"), f"small {role}: {said!r}")
            check(set_name() == expected_name("gameA.bin", parts_a), f"small {role}: set-name {set_name()!r}")
        saved, said = save_container("gameA.bin")
        check(saved == expected_a, "after the refusals: the saved container is not gameA's")

        # The set opened from gameB: from then on it saves into gameB.
        open_container(path_b)
        parts_b = {"idx": ("stream", 0x801, 0), "raw": ("stream", 0x1800, 0), "pal": ("plain", 0x1F000, 48)}
        open_parts(parts_b)
        check(set_name() == expected_name("gameB.bin", parts_b), f"gameB: set-name {set_name()!r}")
        saved, said = save_container("gameB.bin")
        check(saved == rom_b and said == "Saved gameB.bin, unchanged.", f"gameB unchanged: {said!r}")

    elif case == "memory":
        rom_a, parts_a = game_a()
        path_a = write("gameA.bin", rom_a)
        open_container(path_a)
        open_parts(parts_a)
        paint(EDIT, 9)
        listed = rows()
        name_before = set_name()
        opened_names = ", ".join("gameA.bin %s 0x%08x.%s" % (parts_a[r][0], parts_a[r][1], r) for r in ROLES)
        # Sparse files: 1.1 GB, which the module's memory holds once but not
        # twice; 2.5 GB, more than the module's memory can ever hold.
        for name, size in (("giant.bin", 2500 << 20), ("huge.bin", 1100 << 20)):
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.truncate(size)
            shown = open_container(path, seconds=120)
            check(shown == "Error: Not enough memory for " + name + ".\nThe container listed stays: gameA.bin.\n"
                  "The set that was open stays open, with its edits: " + opened_names + ".", f"{name}: {shown!r}")
            os.remove(path)
            check(rows() == listed, f"{name}: the table changed")
            check(set_name() == name_before, f"{name}: set-name {set_name()!r}")
            # Open the set still takes gameA's parts (and asks first).
            choose_parts(parts_a)
            click("container-open")
            question = wait_for(lambda: driver.find_elements(By.ID, "replace"), "the question")[0].text
            check("gameA.bin stream 0x%08x.idx" % parts_a["idx"][1] in question, f"{name}: the question {question!r}")
            answer_question("replace-no")
        png = exported_sheet()
        expected_a, _ = cli_container(path_a, parts_a, png)
        saved, said = save_container("gameA.bin")
        check(saved == expected_a, "after the failed opens: the saved container is not gameA with the edit")
        # And a container that fits opens as ever.
        shown = open_container(path_a)
        check(shown.startswith("2 streams found in gameA.bin."), f"gameA again: {shown!r}")

    elif case == "checksum":
        # The ROM's end at 0x1A4, within, at and past the file's end, and the
        # values that wrap where size_t has 32 bits.
        size = (1 << 16) + 1
        idx, raw = literal_stream(original[0]), literal_stream(original[1])
        pal = packed(original[2], 1, "pal")
        parts = {"idx": ("stream", 0x2001, 0), "raw": ("stream", 0x2001 + len(idx) + 3, 0),
                 "pal": ("stream", 0xF001, 0)}
        pieces = {0x2001: idx, parts["raw"][1]: raw, 0xF001: pal}
        ends = [0xFFFFFFFF, 0xFFFFFFFE, 0x80000000, 0x7FFFFFFF, 0x10000000, size + 1, size, size - 1, size - 2,
                0x8000, 0x201, 0x200, 0x1FF, 0]
        for n, end in enumerate(ends):
            rom = build_rom(size, 9, pieces, rom_end=end)
            path = write("end-%08x.bin" % end, rom)
            open_container(path)
            open_parts(parts)
            paint([(40 + n, 3), (60, 12 + n % 4)], 1 + n % 15)
            png = exported_sheet()
            expected, _ = cli_container(path, parts, png)
            saved, said = save_container(os.path.basename(path))
            check(saved == expected, "ROM end 0x%08x: the page's container differs from the command line's" % end)
            if saved:
                check(struct.unpack(">H", saved[0x18E:0x190])[0] == md_checksum(saved),
                      "ROM end 0x%08x: the checksum is not the sum" % end)
                if end >= size - 1:
                    check(md_checksum(saved) == md_checksum(saved[:0x1A4] + struct.pack(">I", size - 1) + saved[0x1A8:]),
                          "ROM end 0x%08x: not summed to the file's end" % end)

    elif case == "free":
        # The sample's index and RAW file as kolbrix-rnc's own streams, with
        # no room for an edit: free space behind each (zeros, 0xFF).
        idx, raw, pal = packed(original[0], 2, "idx"), packed(original[1], 1, "raw"), packed(original[2], 1, "pal")
        idx_at, raw_at, pal_at = 0x2001, 0x6000, 0x20001
        parts = {"idx": ("stream", idx_at, 0), "raw": ("stream", raw_at, 0), "pal": ("stream", pal_at, 0)}

        def rom_with(idx_free, raw_free, seed):
            pieces = {idx_at: idx + b"\x00" * idx_free + b"\x5a", raw_at: raw + b"\xff" * raw_free + b"\xa5",
                      pal_at: pal}
            return build_rom(1 << 18, seed, pieces)

        rom = rom_with(0x300, 0x800, 11)
        path = write("roomy.bin", rom)
        open_container(path)
        open_parts(parts)
        paint(EDIT, 9)
        png = exported_sheet()
        # Not ticked: refused, with the free bytes counted as replace counts them.
        tick("container-use-free", False)
        saved, said = save_container("roomy.bin")
        _, cli_said = cli_container(path, parts, png)
        check(saved is None and cli_said is not None, f"free space unticked: saved, or the command line wrote: {said!r}")
        check("free bytes (0x00) follow it: \"Use the free space after a stream\" (container-use-free) lets it grow "
              "into them." in said, f"free space unticked: {said!r}")
        check(cli_said is not None and "--use-free-space lets the stream grow into them" in cli_said,
              f"the command line: {cli_said!r}")
        # Both levels' sizes, the place and the free bytes.
        page_numbers = re.search(r"needs (\d+) bytes \((\d+) at the hardest level\); the stream at 0x([0-9a-f]{8}) "
                                 r"holds (\d+)\. (\d+) free bytes", said)
        cli_numbers = re.search(r"needs (\d+) bytes \((\d+) with --best\); the stream at 0x([0-9a-f]{8}) of \S+ "
                                r"holds (\d+)\. (\d+) free bytes", cli_said or "")
        check(page_numbers and cli_numbers and page_numbers.groups() == cli_numbers.groups(),
              f"refusals differ: {said!r} and {cli_said!r}")
        # Ticked: the command line's bytes with --use-free-space.
        tick("container-use-free", True)
        saved, said = save_container("roomy.bin")
        expected, cli_said = cli_container(path, parts, png, ["--use-free-space"])
        check(expected is not None, f"the command line refuses with --use-free-space: {cli_said!r}")
        check(saved is not None and saved == expected, f"free space ticked: the page differs from the command line: {said!r}")
        used = re.findall(r"used (\d+) of the (\d+) free bytes behind it; (\d+) are left", said)
        check(used and all(int(u) > 0 and int(u) + int(left) == int(free) for u, free, left in used),
              f"free space ticked: {said!r}")
        if saved:
            # What replace said of each part, from its own run.
            trial = os.path.join(work, "trial")
            lines = []
            game = os.path.join(trial, "again.bin")
            shutil.copy(path, game)
            for role in ("idx", "raw"):
                got = subprocess.run([kolbrix_rnc, "replace", "--use-free-space", "--offset", hex(parts[role][1]), game,
                                      os.path.join(trial, "part." + role)], stdout=subprocess.PIPE, text=True).stdout
                lines += re.findall(r"(\d+) of the (\d+) free bytes behind it used, (\d+) left", got)
            check(used == lines, f"free bytes used: the page says {used}, the command line {lines}")
        # Too few free bytes, even ticked: refused by both.
        small = rom_with(2, 3, 12)
        path = write("cramped.bin", small)
        open_container(path)
        open_parts(parts)
        paint(EDIT, 9)
        png = exported_sheet()
        saved, said = save_container("cramped.bin")
        expected, cli_said = cli_container(path, parts, png, ["--use-free-space"])
        check(saved is None and expected is None, f"cramped: saved {said!r} / {cli_said!r}")
        check(" With the 2 free bytes behind it there is room for " in said, f"cramped: {said!r}")
        check(cli_said is not None and " With the 2 free bytes behind it there is room for " in cli_said,
              f"cramped, the command line: {cli_said!r}")

        # A RAW file of noise: its stream needs more leeway than a header
        # holds. Refused unless container-allow-leeway is ticked, as replace
        # without --allow-leeway.
        rng = random.Random(3)
        noise_raw = original[1][:118] + bytes(rng.randrange(256) for _ in range(1500 * 32))  # room for new sub-tiles
        noise_idx = b"".join(struct.pack(">H", k % 1500) for k in range(2048))
        raw2 = packed(noise_raw, 2, "noise-raw")
        idx2 = packed(noise_idx, 1, "noise-idx")
        raw2_at = 0x8000
        parts2 = {"idx": ("stream", idx_at, 0), "raw": ("stream", raw2_at, 0), "pal": ("stream", pal_at, 0)}
        rom = build_rom(1 << 18, 13, {idx_at: idx2 + b"\x00" * 0x400 + b"\x5a",
                                      raw2_at: raw2 + b"\x00" * 0x800 + b"\x5a", pal_at: pal})
        path = write("noisy.bin", rom)
        open_container(path)
        open_parts(parts2)
        paint(EDIT, 9)
        png = exported_sheet()
        tick("container-use-free", True)
        tick("container-allow-leeway", False)
        saved, said = save_container("noisy.bin")
        expected, cli_said = cli_container(path, parts2, png, ["--use-free-space"])
        check(saved is None and expected is None, f"leeway: saved {said!r} / {cli_said!r}")
        page_leeway = re.search(r"needs a leeway of (\d+) bytes to be unpacked in place; the header holds at most 255",
                                said)
        cli_leeway = re.search(r"needs a leeway of (\d+) bytes to be unpacked in place", cli_said or "")
        check(page_leeway and cli_leeway and page_leeway.group(1) == cli_leeway.group(1) and int(cli_leeway.group(1)) > 255,
              f"leeway: {said!r} / {cli_said!r}")
        check("container-allow-leeway" in said, f"leeway: the checkbox is not named: {said!r}")
        tick("container-allow-leeway", True)
        saved, said = save_container("noisy.bin")
        expected, cli_said = cli_container(path, parts2, png, ["--use-free-space", "--allow-leeway"])
        check(saved is not None and saved == expected, f"leeway allowed: the page differs from the command line: {said!r}")
        check(page_leeway and ("Warning: unpacking the stream at 0x%08x (the RAW file) in place needs a leeway of %s "
                               "bytes; the header holds at most 255." % (raw2_at, page_leeway.group(1))) in said,
              f"leeway allowed: {said!r}")

        # A loose set whose RAW data block is such a stream: saved as three
        # files, with the warning kolbrix-rnc pack gives for the same block.
        loose = os.path.join(work, "loose")
        os.makedirs(loose)
        for name, data in (("noise.idx", noise_idx), ("noise.raw", noise_raw[:118] + packed(noise_raw[118:], 2, "block")),
                           ("noise.pal", original[2])):
            with open(os.path.join(loose, name), "wb") as f:
                f.write(data)
        clear_status()
        driver.find_element(By.ID, "open").send_keys("\n".join(os.path.join(loose, n)
                                                              for n in ("noise.idx", "noise.raw", "noise.pal")))
        time.sleep(0.3)
        answer_question("replace-yes")
        wait_for(lambda: "Extraction complete" in status(), "the loose set")
        paint(EDIT, 9)
        fresh_downloads()
        clear_status()
        click("save")
        raw_saved = downloaded(["noise.idx", "noise.raw", "noise.pal"])[1]
        said = wait_for(lambda: status(), "the status of the save")
        block = write("saved-block.rnc", raw_saved[118:])
        subprocess.run([kolbrix_rnc, "unpack", block, block + ".plain"], check=True, stdout=subprocess.DEVNULL)
        cli_said = subprocess.run([kolbrix_rnc, "pack", "--method", "2", block + ".plain", block + ".again"],
                                  stdout=subprocess.PIPE, text=True).stdout
        warning = re.search(r"Warning: unpacking it in place needs a leeway of (\d+) bytes; the header holds at most 255\.",
                            cli_said)
        check(warning is not None, f"the data block saved needs no more leeway than the header holds: {cli_said!r}")
        check(warning and ("Warning: unpacking the data block of noise.raw in place needs a leeway of %s bytes; the header "
                           "holds at most 255." % warning.group(1)) in said, f"the save's warning: {said!r}")
        check(open(block + ".again", "rb").read() == raw_saved[118:], "the saved data block is not kolbrix-rnc pack's")

    problems = browser_problems()
    check(not problems, "browser: " + "; ".join(problems))
finally:
    driver.quit()

print(f"{case}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
