#!/usr/bin/python3
"""A zip whose bytes depend on its files' names and contents alone: fixed
times, fixed permissions, no extra fields, the names in the order given.

usage: make_zip.py OUT.zip BASE NAME...   (each NAME relative to BASE)
"""
import os
import sys
import zipfile

out, base, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for name in names:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0  # MS-DOS: no Unix permissions stored
        with open(os.path.join(base, name), "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
