#!/bin/sh
# RNC on real data: the 4768 method-1 streams of Debian's freeware game
# data package beneath-a-steel-sky, downloaded here (never committed).
# Lists the file, unpacks every stream and checks every unpacked CRC and
# leeway, packs every stream again with both methods and unpacks the
# result; then Debian's independent decoder ancient unpacks a sample of the
# original streams and of both methods' streams, and kolbrix-rnc unpacks
# some of them through --offset, all compared byte for byte.
# Usage: rnc_corpus_check.sh KOLBRIX_RNC RNC_CORPUS ANCIENT WORKDIR
set -eu
rnc=$1 corpus=$2 ancient=$3 work=$4
mkdir -p "$work"
cd "$work"
disk=data/usr/share/scummvm/beneath-a-steel-sky/sky.dsk
if [ ! -f "$disk" ]; then
    rm -rf data download && mkdir -p download && chmod a+rwx download
    (cd download && apt-get download -qq beneath-a-steel-sky)
    dpkg-deb -x download/beneath-a-steel-sky_*.deb data
fi

"$rnc" list "$disk" > list.txt
streams=$(grep -c '  ok$' list.txt)
tail -n 1 list.txt
[ "$(tail -n 1 list.txt)" = "4768 streams found." ] || { echo "not 4768 streams"; exit 1; }
[ "$streams" -eq 4768 ] || { echo "$streams of 4768 streams unpack with their CRC"; exit 1; }

rm -rf sample && mkdir sample
"$corpus" "$disk" sample 50 | tee corpus.txt

failures=0
for original in sample/*.orig.rnc; do
    n=${original%.orig.rnc}
    for stream in "$original" "$n.m1.rnc" "$n.m2.rnc"; do
        "$ancient" decompress "$stream" "$stream.out" > /dev/null
        cmp -s "$stream.out" "$n.bin" || { echo "ancient: $stream differs"; failures=$((failures + 1)); }
    done
done
# The old method 1 on the same sample, unpacked by ancient and by
# kolbrix-rnc; what its codes cannot reach (1038 bytes or more with no
# repeat) pack refuses with words that say so.
old_packed=0 old_refused=0
for original in sample/*.orig.rnc; do
    n=${original%.orig.rnc}
    if ! "$rnc" pack --method old "$n.bin" "$n.old.rnc" > old.txt; then
        grep -q 'cannot be packed with the old method 1: it has more than 1038 bytes' old.txt ||
            { cat old.txt; failures=$((failures + 1)); }
        old_refused=$((old_refused + 1))
        continue
    fi
    "$ancient" decompress "$n.old.rnc" "$n.old.out" > /dev/null
    cmp -s "$n.old.out" "$n.bin" || { echo "ancient: $n.old.rnc differs"; failures=$((failures + 1)); }
    "$rnc" unpack "$n.old.rnc" "$n.old.back" > /dev/null
    cmp -s "$n.old.back" "$n.bin" || { echo "kolbrix-rnc: $n.old.rnc differs"; failures=$((failures + 1)); }
    old_packed=$((old_packed + 1))
done
echo "$old_packed sampled streams packed with the old method 1 and checked with ancient, $old_refused past its codes"
# Through --offset, against ancient's unpacking of the same stream.
for offset in $(awk 'NR % 500 == 1 { print $1 }' list.txt); do
    "$rnc" unpack --offset "$offset" "$disk" at.bin > /dev/null
    dd if="$disk" of=at.rnc bs=1 skip=$((offset)) count=$((18 + $(grep "^$offset " list.txt | awk '{ print $7 }'))) 2>/dev/null
    "$ancient" decompress at.rnc at.ancient > /dev/null
    cmp -s at.bin at.ancient || { echo "--offset $offset differs from ancient"; failures=$((failures + 1)); }
done
# replace: a few real streams edited, packed back into a copy of the disk
# in their places, carved out and unpacked by ancient; no byte outside a
# stream's place may change.
replaced=0
for offset in $(awk 'NR % 1000 == 3 { print $1 }' list.txt); do
    place=$((18 + $(grep "^$offset " list.txt | awk '{ print $7 }')))
    "$rnc" unpack --offset "$offset" "$disk" edit.bin > /dev/null
    printf 'KOLBRIX' | dd of=edit.bin bs=1 seek=5 conv=notrunc 2>/dev/null
    cp "$disk" disk.copy
    if ! "$rnc" replace --offset "$offset" disk.copy edit.bin > replace.txt; then
        cat replace.txt  # the edit may not fit: the copy must be as it was
        cmp -s "$disk" disk.copy || { echo "replace at $offset failed and changed the disk"; failures=$((failures + 1)); }
        continue
    fi
    size=$((18 + $(od -An -tu1 -j $((offset + 8)) -N 4 disk.copy | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')))
    dd if=disk.copy of=replaced.rnc bs=1 skip=$((offset)) count=$size 2>/dev/null
    "$ancient" decompress replaced.rnc replaced.out > /dev/null
    cmp -s edit.bin replaced.out || { echo "ancient: the stream replaced at $offset differs"; failures=$((failures + 1)); }
    outside=$(cmp -l "$disk" disk.copy | awk -v from=$((offset + 1)) -v to=$((offset + place)) '$1 < from || $1 > to' | wc -l)
    [ "$outside" -eq 0 ] || { echo "replace at $offset changed $outside bytes outside the stream"; failures=$((failures + 1)); }
    replaced=$((replaced + 1))
done
echo "$replaced real streams replaced by edits and checked with ancient"
echo "$(ls sample/*.orig.rnc | wc -l) sampled streams checked with ancient, $failures failures"
[ $failures -eq 0 ]
