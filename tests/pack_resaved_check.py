#!/usr/bin/python3
"""Pictures re-saved by real image tools, packed back onto the sample set.

kolbrix's pictures of the sample set go through Pillow and ImageMagick as a
modder's tools would save them: other palette orders, palette lengths, bit
depths, RLE, true colour, as one sheet and as 256 pictures. Each must leave
the three files byte for byte as they were, as long as it shows what the
set shows; one that shows something else is refused and changes nothing;
an edit comes back out of kolbrix exactly as the picture shows it.

usage: pack_resaved_check.py KOLBRIX KOLBRIX_PACK KOLBRIX_SAMPLE CONVERT WORKDIR
"""
import os
import shutil
import subprocess
import sys

from PIL import Image

kolbrix, kolbrix_pack, sample_tool, convert, work = sys.argv[1:6]
failures = []


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
base = os.path.join(work, "base")
os.makedirs(base)
subprocess.run([sample_tool, base], check=True, stdout=subprocess.DEVNULL)
SET = ["sample.idx", "sample.raw", "sample.pal"]
original = {name: open(os.path.join(base, name), "rb").read() for name in SET}
extracted = os.path.join(work, "extracted")
subprocess.run([kolbrix, "-o", extracted, "--sheet", "sheet.bmp"] + [os.path.join(base, n) for n in SET],
               check=True, stdout=subprocess.DEVNULL)
subprocess.run([kolbrix, "--png", "-o", os.path.join(extracted, "png"), "--sheet", "sheet.png"] +
               [os.path.join(base, n) for n in SET], check=True, stdout=subprocess.DEVNULL)
sheet_png = os.path.join(extracted, "png", "sheet.png")
sheet_bmp = os.path.join(extracted, "sheet.bmp")


def fresh_set(name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for n in SET:
        shutil.copy(os.path.join(base, n), folder)
    return folder


def files_of(folder):
    return {n: open(os.path.join(folder, n), "rb").read() for n in SET}


def pack(folder, options):
    return run([kolbrix_pack] + options + SET, folder)


def shown(picture_path):
    """What a picture shows, pixel by pixel: None for transparent, else RGB.
    Without any alpha (BMP), black is transparent."""
    im = Image.open(picture_path)
    has_alpha = im.mode in ("RGBA", "LA") or "transparency" in im.info
    rgba = im.convert("RGBA")
    out = []
    for r, g, b, a in rgba.getdata():
        transparent = a == 0 if has_alpha else (r, g, b) == (0, 0, 0)
        out.append(None if transparent else (r, g, b))
    return out


# ---------------------------------------------------------------------------
# Sheets that show the set: nothing changes.

def pillow_rgba_quantized(out):
    Image.open(sheet_png).convert("RGBA").quantize(method=Image.Quantize.FASTOCTREE).save(out)


def pillow_adaptive_png(out):
    Image.open(sheet_png).convert("RGBA").convert("P", palette=Image.ADAPTIVE).save(out)


def pillow_adaptive_bmp(out):
    Image.open(sheet_bmp).convert("RGB").convert("P", palette=Image.ADAPTIVE, colors=32).save(out)


def pillow_true_colour_bmp(out):
    Image.open(sheet_bmp).convert("RGB").save(out)


def magick(source, *options):
    def make(out):
        subprocess.run([convert, source] + list(options) + [out], check=True)
    return make


sheets = [
    ("Pillow quantize of RGBA", "q.png", pillow_rgba_quantized),
    ("Pillow adaptive palette, PNG", "a.png", pillow_adaptive_png),
    ("Pillow adaptive palette of 32, BMP", "a.bmp", pillow_adaptive_bmp),
    ("Pillow 24-bit BMP", "t.bmp", pillow_true_colour_bmp),
    ("ImageMagick palette RLE BMP of the PNG", "BMP3:m1.bmp", magick(sheet_png, "-type", "Palette", "-compress", "RLE")),
    ("ImageMagick palette RLE BMP of the BMP", "BMP3:m2.bmp", magick(sheet_bmp, "-type", "Palette", "-compress", "RLE")),
    ("ImageMagick palette PNG", "PNG8:m3.png", magick(sheet_png, "-type", "Palette")),
    ("ImageMagick true colour PNG", "PNG32:m4.png", magick(sheet_png, "-type", "TrueColorAlpha")),
    # The BMP has no alpha: PNG32 gives it one that is 255 everywhere.
    ("ImageMagick PNG32 of the BMP", "PNG32:m5.png", magick(sheet_bmp)),
    ("Pillow RGBA PNG of the BMP", "o.png", lambda out: Image.open(sheet_bmp).convert("RGBA").save(out)),
]
for name, out, make in sheets:
    folder = fresh_set("sheet")
    file_name = out.split(":")[-1]
    make(os.path.join(folder, out) if ":" not in out else out.split(":")[0] + ":" + os.path.join(folder, file_name))
    got = pack(folder, ["--sheet", file_name])
    check(got.returncode == 0, f"{name}: status {got.returncode}: {got.stdout}")
    check(files_of(folder) == original, f"{name}: the set's files changed")

# 256 pictures, each with a palette of its own order.
for name, convert_one in [
    ("Pillow quantize, one by one", lambda src, dst: Image.open(src).convert("RGBA").quantize(
        method=Image.Quantize.FASTOCTREE).save(dst)),
    ("ImageMagick palette RLE, one by one", lambda src, dst: subprocess.run(
        [convert, src, "-type", "Palette", "-compress", "RLE", "BMP3:" + dst], check=True)),
]:
    folder = fresh_set("each")
    pictures = os.path.join(folder, "pictures")
    os.makedirs(pictures)
    png = name.startswith("Pillow")
    for b in range(256):
        src = os.path.join(extracted, "png" if png else "", f"pic{b:04d}." + ("png" if png else "bmp"))
        convert_one(src, os.path.join(pictures, f"pic{b:04d}." + ("png" if png else "bmp")))
    got = pack(folder, ["--from", "pictures"] + (["--png"] if png else []))
    check(got.returncode == 0, f"{name}: status {got.returncode}: {got.stdout}")
    check(files_of(folder) == original, f"{name}: the set's files changed")

# ---------------------------------------------------------------------------
# Pillow's quantize of the indexed PNG makes the transparent pixels opaque
# black, and every pixel opaque: alpha 255 everywhere says no more than no
# alpha, so black is transparent again and the set comes back as it was.
folder = fresh_set("opaque")
Image.open(sheet_png).quantize().save(os.path.join(folder, "q.png"))
got = pack(folder, ["--sheet", "q.png"])
check(got.returncode == 0, f"opaque everywhere: status {got.returncode}: {got.stdout}")
check(files_of(folder) == original, "opaque everywhere: the set's files changed")

# A sheet that does not show the set: the transparent pixels made opaque
# black but one, so that alpha means something. Refused, nothing changed.
folder = fresh_set("refused")
mixed = Image.open(sheet_png).convert("RGBA")
kept_transparent = False
pixels = mixed.load()
for y in range(mixed.height):
    for x in range(mixed.width):
        if pixels[x, y][3] == 0:
            if kept_transparent:
                pixels[x, y] = (0, 0, 0, 255)
            kept_transparent = True
mixed.save(os.path.join(folder, "q.png"))
got = pack(folder, ["--sheet", "q.png"])
check(got.returncode == 1, f"opaque black: status {got.returncode}")
check("has colour #000000, which is none of the set's colours 1 to 15 (it is opaque; a transparent pixel has "
      "alpha 0)." in got.stdout, f"opaque black: {got.stdout}")
check(files_of(folder) == original, "opaque black: the set's files changed")

# ---------------------------------------------------------------------------
# Edits: pixels drawn in the set's colours and made transparent, in a
# quantized sheet; extracted again, the sheet shows what was drawn.
palette = original["sample.pal"]
colour = lambda k: tuple(4 * palette[3 * k + c] for c in range(3))
folder = fresh_set("edit")
edited = Image.open(sheet_png).convert("RGBA")
for (x, y), value in [((37, 5), colour(3) + (255,)), ((300, 200), colour(12) + (255,)), ((0, 0), (0, 0, 0, 0)),
                      ((511, 255), colour(1) + (255,))]:
    for dx in range(3):
        edited.putpixel((min(x + dx, 511), y), value)
edited.quantize(method=Image.Quantize.FASTOCTREE).save(os.path.join(folder, "edited.png"))
got = pack(folder, ["--sheet", "edited.png"])
check(got.returncode == 0, f"edit: status {got.returncode}: {got.stdout}")
check(files_of(folder)["sample.pal"] == original["sample.pal"], "edit: the PAL changed")
check(files_of(folder)["sample.raw"] != original["sample.raw"], "edit: the RAW file is as it was")
run([kolbrix, "--png", "-o", "again", "--sheet", "sheet.png"] + SET, folder)
check(shown(os.path.join(folder, "again", "sheet.png")) == shown(os.path.join(folder, "edited.png")),
      "edit: the extracted sheet does not show what was drawn")

# A palette edit in kolbrix's own layout: colour 5 of the PNG's palette.
folder = fresh_set("palette")
im = Image.open(sheet_png)
entries = im.getpalette()
entries[15:18] = [8, 16, 24]
im.putpalette(entries)
im.save(os.path.join(folder, "recoloured.png"), transparency=Image.open(sheet_png).info["transparency"])
got = pack(folder, ["--sheet", "recoloured.png"])
check(got.returncode == 0, f"palette edit: status {got.returncode}: {got.stdout}")
after = files_of(folder)
check(after["sample.pal"] == original["sample.pal"][:15] + bytes([2, 4, 6]) + original["sample.pal"][18:],
      "palette edit: colour 5 is not 2, 4, 6 in the PAL")
check(after["sample.idx"] == original["sample.idx"] and after["sample.raw"] == original["sample.raw"],
      "palette edit: the index or RAW file changed")

# 16-bit BMP (5-6-5 and 5-5-5) from ImageMagick: read as they show, which is
# rarely a set's 6-bit colour exactly, so the usual message names the pixel.
for subtype in ("RGB565", "RGB555"):
    folder = fresh_set("sixteen-" + subtype)
    subprocess.run([convert, sheet_bmp, "-type", "TrueColor", "-define", "bmp:subtype=" + subtype,
                    os.path.join(folder, "s16.bmp")], check=True)
    got = pack(folder, ["--sheet", "s16.bmp"])
    check(got.returncode == 1 and got.stdout.startswith("Error: s16.bmp: pixel ("),
          f"16-bit BMP {subtype}: status {got.returncode}: {got.stdout}")
    check("not supported" not in got.stdout, f"16-bit BMP {subtype}: refused as unknown")
    check(files_of(folder) == original, f"16-bit BMP {subtype}: the set's files changed")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
