#!/usr/bin/env bash
# What the cross builds need for PNG, from Debian's archive, into the
# project's build folder (nothing is installed):
#
#   fetch-png-deps.sh libpng-source DEST   libpng's source package, unpacked
#                                          (the Windows build compiles it
#                                          with the mingw-w64 toolchain)
#   fetch-png-deps.sh s390x-sysroot DEST   the s390x packages of libpng and
#                                          zlib, unpacked into DEST
#   fetch-png-deps.sh zlib-source DEST     zlib's source package, unpacked
#                                          (the page compiles it with emcc)
#
# Each does nothing when DEST already holds what it makes.
set -euo pipefail
what=${1:?usage: fetch-png-deps.sh libpng-source|zlib-source|s390x-sysroot DEST}
dest=${2:?usage: fetch-png-deps.sh libpng-source|zlib-source|s390x-sysroot DEST}

# apt fetches source packages only with a deb-src entry; one for the same
# archives and suites as the machine's deb entries is added when none is
# there.
add_deb_src() {
    local sources=/etc/apt/sources.list.d/kolbrix-deb-src.sources
    if grep -rqs -e '^Types:.*deb-src' -e '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    : > "$sources.new"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" >> "$sources.new"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/kolbrix-deb-src.list
    fi
    mv "$sources.new" "$sources"
    apt-get update -qq
}

work=$(mktemp -d)
chmod a+rwx "$work"  # apt fetches as its own user
trap 'rm -rf "$work"' EXIT

case "$what" in
libpng-source | zlib-source)
    if [ "$what" = libpng-source ]; then package=libpng1.6 marker=png.c; else package=zlib marker=deflate.c; fi
    [ -f "$dest/$marker" ] && exit 0
    add_deb_src
    # The newest version whose files the archive serves (a security update's
    # source may be listed before its files reach the mirror).
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -V -r -u); do
        if (cd "$work" && apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1); then
            break
        fi
        rm -f "$work"/*
    done
    tarball=$(ls "$work"/"${package}"_*.orig.tar.* 2>/dev/null | head -n 1)
    [ -n "$tarball" ] || { echo "fetch-png-deps.sh: no $package source package could be fetched" >&2; exit 1; }
    mkdir -p "$dest"
    tar -xf "$tarball" -C "$dest" --strip-components=1
    test -f "$dest/$marker"
    ;;
s390x-sysroot)
    [ -f "$dest/usr/lib/s390x-linux-gnu/libpng16.a" ] && [ -f "$dest/usr/lib/s390x-linux-gnu/libz.a" ] && exit 0
    dpkg --print-foreign-architectures | grep -qx s390x || { dpkg --add-architecture s390x; apt-get update -qq; }
    (cd "$work" && apt-get download -qq libpng-dev:s390x libpng16-16:s390x zlib1g-dev:s390x zlib1g:s390x >/dev/null)
    mkdir -p "$dest"
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$dest"
    done
    test -f "$dest/usr/lib/s390x-linux-gnu/libpng16.a"
    ;;
*)
    echo "fetch-png-deps.sh: unknown part $what" >&2
    exit 1
    ;;
esac
