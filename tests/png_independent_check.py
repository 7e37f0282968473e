#!/usr/bin/python3
"""The PNG pictures and sheet of kolbrix, read by readers that share no code
with it: Pillow, ImageMagick and pngcheck (a PNG validator). For the sample
set, each PNG must pass pngcheck, hold the same palette indices and palette
as the BMP run, and show exactly the blank pixels (index 255) transparent.

Usage: png_independent_check.py KOLBRIX KOLBRIX_SAMPLE WORKDIR
"""
import os
import shutil
import subprocess
import sys

from PIL import Image


def main():
    kolbrix, sample, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([sample, "."], cwd=work, check=True, stdout=subprocess.DEVNULL)
    names = ["sample.idx", "sample.raw", "sample.pal"]
    subprocess.run([kolbrix, "-o", "bmp", "--sheet", "sheet.bmp"] + names, cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([kolbrix, "--png", "-o", "png", "--sheet", "sheet.png"] + names, cwd=work, check=True,
                   stdout=subprocess.DEVNULL)

    pairs = [("pic%04d" % n) for n in range(256)] + ["sheet"]
    failures = 0
    for name in pairs:
        png = os.path.join(work, "png", name + ".png")
        bmp = os.path.join(work, "bmp", name + ".bmp")
        check = subprocess.run(["pngcheck", "-q", png], capture_output=True, text=True)
        if check.returncode != 0:
            print(name, "pngcheck:", check.stdout.strip(), check.stderr.strip())
            failures += 1
        with Image.open(png) as p, Image.open(bmp) as b:
            if p.mode != "P" or p.size != b.size:
                print(name, "mode or size", p.mode, p.size, b.size)
                failures += 1
                continue
            indices = list(p.getdata())
            if indices != list(b.getdata()):
                print(name, "indices differ from the BMP")
                failures += 1
            if p.getpalette()[:768] != b.getpalette()[:768]:
                print(name, "palette differs from the BMP")
                failures += 1
            alpha = list(p.convert("RGBA").getdata(3))
            if [a == 0 for a in alpha] != [i == 255 for i in indices] or any(a not in (0, 255) for a in alpha):
                print(name, "transparency is not exactly the blank pixels")
                failures += 1
        magick = subprocess.run(["identify", "-format", "%[opaque] %[channels]", png],
                                capture_output=True, text=True)
        if magick.returncode != 0 or not magick.stdout.lower().startswith("false srgba"):
            print(name, "ImageMagick:", magick.stdout, magick.stderr)
            failures += 1
    print("%d PNG pictures checked, %d failures" % (len(pairs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
