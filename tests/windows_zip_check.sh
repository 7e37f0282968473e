#!/bin/sh
# The Windows release as a user gets it: the zip unpacked, and the three
# programs run from that folder under wine on the sample set: extract, an
# edit packed back, RNC packed and unpacked, each compared byte for byte
# with the native programs' results.
# Usage: windows_zip_check.sh ZIP NATIVE_BUILD_DIR WORKDIR
set -eu
zip=$(realpath "$1") native=$(realpath "$2") work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
unzip -q "$zip" -d unpacked
bin=$(echo unpacked/kolbrix-*-win64)
for file in kolbrix.exe kolbrix-pack.exe kolbrix-rnc.exe kolbrix.html README.txt LICENSE.txt \
            kolbrix.1.html kolbrix-pack.1.html kolbrix-rnc.1.html; do
    [ -f "$bin/$file" ] || { echo "the zip lacks $file"; exit 1; }
done
# Text files with CRLF line ends only.
for file in README.txt LICENSE.txt kolbrix.1.html; do
    if tr -d '\r' < "$bin/$file" | cmp -s - "$bin/$file"; then echo "$file has no CRLF"; exit 1; fi
    if grep -q "$(printf '[^\r]$')" "$bin/$file"; then echo "$file has a bare LF"; exit 1; fi
done
export WINEDEBUG=-all
# wine on a busy machine now and then fails to start a program at all (its
# server comes up with the first one); a run is tried up to three times,
# and one that never starts says so rather than ending the check unseen.
run_wine() {
    attempt=1
    until wine "$@" 2>/dev/null; do
        [ "$attempt" -lt 3 ] || { echo "wine could not run $*" >&2; return 1; }
        attempt=$((attempt + 1))
        sleep 1
    done
}

mkdir set
"$native/tools/kolbrix_sample" set > /dev/null
mkdir native windows
(cd native && "$native/kolbrix" ../set/sample.idx ../set/sample.raw ../set/sample.pal > out.txt)
(cd windows && run_wine "../$bin/kolbrix.exe" ../set/sample.idx ../set/sample.raw ../set/sample.pal > out.txt)
cmp native/out.txt windows/out.txt || { echo "kolbrix.exe prints other text"; exit 1; }
for picture in native/pic*.bmp; do
    cmp "$picture" "windows/${picture#native/}" || { echo "kolbrix.exe: $picture differs"; exit 1; }
done

# An edit (pixel (0, 0) of block 7 to colour 3), packed back both ways.
for side in native windows; do
    printf '\003' | dd of=$side/pic0007.bmp bs=1 seek=$((1078 + 15 * 32)) conv=notrunc 2>/dev/null
    cp set/sample.idx set/sample.raw set/sample.pal $side/
done
(cd native && "$native/kolbrix-pack" sample.idx sample.raw sample.pal > pack.txt)
(cd windows && run_wine "../$bin/kolbrix-pack.exe" sample.idx sample.raw sample.pal > pack.txt)
for file in pack.txt sample.idx sample.raw sample.pal; do
    cmp native/$file windows/$file || { echo "kolbrix-pack.exe: $file differs"; exit 1; }
done
cmp -s set/sample.raw native/sample.raw && { echo "the edit did not reach the RAW file"; exit 1; }

# RNC, both methods.
for method in 1 2; do
    "$native/kolbrix-rnc" pack --method $method set/sample.raw native/raw$method.rnc > /dev/null
    run_wine "$bin/kolbrix-rnc.exe" pack --method $method set/sample.raw windows/raw$method.rnc > /dev/null
    cmp native/raw$method.rnc windows/raw$method.rnc || { echo "kolbrix-rnc.exe pack --method $method differs"; exit 1; }
    run_wine "$bin/kolbrix-rnc.exe" unpack windows/raw$method.rnc windows/raw$method.bin > /dev/null
    cmp set/sample.raw windows/raw$method.bin || { echo "kolbrix-rnc.exe unpack (method $method) differs"; exit 1; }
done
echo "the zip's programs under wine give the native results"
