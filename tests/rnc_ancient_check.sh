#!/bin/sh
# Packs generated data with both methods (and --best) and has Debian's independent
# decoder, ancient, unpack every stream: the bytes must come back.
# Usage: rnc_ancient_check.sh KOLBRIX_RNC ANCIENT WORKDIR
set -eu
rnc=$1 ancient=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# Data of every kind: empty, tiny, runs, text, noise, far repeats, large.
: > empty.bin
printf 'x' > one.bin
head -c 100000 /dev/zero > zeros.bin
i=0
while [ $i -lt 3000 ]; do printf 'sprite block %d of the map, house %d\n' $i $((i % 37)); i=$((i + 1)); done > text.bin
head -c 65536 /dev/urandom > noise.bin
{ head -c 40000 /dev/urandom > part.bin; cat part.bin; cat text.bin; cat part.bin; cat zeros.bin; } > far.bin
cat text.bin text.bin noise.bin text.bin zeros.bin text.bin > large.bin
failures=0
for data in *.bin; do
    [ "$data" = part.bin ] && continue
    for method in 1 2; do
        "$rnc" pack --method $method "$data" "$data.$method.rnc" > /dev/null
        if [ -s "$data" ]; then
            "$ancient" decompress "$data.$method.rnc" "$data.$method.out" > /dev/null
        else
            # ancient writes nothing for an empty stream
            "$ancient" decompress "$data.$method.rnc" "$data.$method.out" > /dev/null 2>&1 || true
            [ -f "$data.$method.out" ] || : > "$data.$method.out"
        fi
        if ! cmp -s "$data" "$data.$method.out"; then
            echo "ancient does not give $data back from method $method"
            failures=$((failures + 1))
        fi
    done
done
# The hardest level's streams, too.
for data in *.bin; do
    [ "$data" = part.bin ] || [ ! -s "$data" ] && continue
    for method in 1 2; do
        "$rnc" pack --best --method $method "$data" "$data.best$method.rnc" > /dev/null
        "$ancient" decompress "$data.best$method.rnc" "$data.best$method.out" > /dev/null
        if ! cmp -s "$data" "$data.best$method.out"; then
            echo "ancient does not give $data back from method $method --best"
            failures=$((failures + 1))
        fi
    done
done
# 16 MiB, the most ancient unpacks, in more than 256 chunks (1024 of 16 KiB
# for method 1): text, zeros and noise.
{ cat text.bin text.bin; head -c 8000000 /dev/zero; cat noise.bin; } > big.part
while [ $(stat -c %s big.part) -lt 16777216 ]; do cat big.part big.part | head -c 16777216 > big.next; mv big.next big.part; done
head -c 16777216 big.part > big16.bin
rm big.part
"$rnc" pack --method 1 big16.bin big16.rnc > /dev/null
"$ancient" decompress big16.rnc big16.out > /dev/null
cmp -s big16.bin big16.out || { echo "ancient does not give the 16 MiB stream back"; failures=$((failures + 1)); }
rm -f big16.bin big16.out

# The old method 1: data it can code (a run of 1038 bytes or more with no
# repeat in reach is past its codes: noise may be), noise between repeats,
# and more than its parse takes in one window.
i=0
while [ $i -lt 400 ]; do
    printf 'sprite block %d of the map, house %d\n' $i $((i % 37))
    LC_ALL=C awk -v seed=$i 'BEGIN { srand(seed); for (k = 0; k < 400; k++) printf "%c", int(rand() * 255) + 1 }'
    i=$((i + 1))
done > mixed.old
cat text.bin zeros.bin mixed.old text.bin text.bin text.bin text.bin text.bin text.bin text.bin text.bin text.bin \
    mixed.old text.bin text.bin text.bin text.bin text.bin text.bin text.bin text.bin text.bin text.bin > large.old
for data in one.bin zeros.bin text.bin mixed.old large.old; do
    "$rnc" pack --method old "$data" "$data.old.rnc" > /dev/null
    "$ancient" decompress "$data.old.rnc" "$data.old.out" > /dev/null
    if ! cmp -s "$data" "$data.old.out"; then
        echo "ancient does not give $data back from the old method 1"
        failures=$((failures + 1))
    fi
done
# Where the codes cannot reach, pack says so and writes nothing.
if "$rnc" pack --method old empty.bin empty.old.rnc > /dev/null || [ -e empty.old.rnc ]; then
    echo "the old method 1 packed empty data"; failures=$((failures + 1))
fi

# replace: a stream at an odd offset of a ROM-like container, replaced by an
# edit, carved out again and unpacked by ancient.
head -c 769 /dev/zero | tr '\0' 'h' > rom.bin
printf 'SEGA' | dd of=rom.bin bs=1 seek=256 conv=notrunc 2>/dev/null
cat text.bin.1.rnc >> rom.bin
head -c 333 noise.bin >> rom.bin
sed 's/house 3/HOUSE 3/' text.bin | head -c 100000 > edited.bin
for method in 1 2; do
    cp rom.bin rom$method.bin
    "$rnc" replace --offset 0x301 --method $method rom$method.bin edited.bin > /dev/null 2>&1 || {
        [ $method = 2 ] && continue  # method 2 may not fit where method 1's stream was
        echo "replace with method $method failed"; failures=$((failures + 1)); continue; }
    size=$(( $(od -An -tu1 -j 777 -N 4 rom$method.bin | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }') + 18 ))
    dd if=rom$method.bin of=carved$method.rnc bs=1 skip=769 count=$size 2>/dev/null
    "$ancient" decompress carved$method.rnc carved$method.out > /dev/null
    if ! cmp -s edited.bin carved$method.out; then
        echo "ancient does not give the replaced stream back (method $method)"
        failures=$((failures + 1))
    fi
done

# replace of an old stream: an old stream in its place, carved out again
# (12 bytes of header and the packed ones) and unpacked by ancient.
head -c 333 /dev/zero | tr '\0' 'o' > old.box
cat mixed.old.old.rnc >> old.box
head -c 99 /dev/zero >> old.box
sed 's/house 3/HOUSE 3/' mixed.old | head -c 150000 > mixed.edit
if "$rnc" replace --offset 333 old.box mixed.edit > /dev/null; then
    size=$(( $(od -An -tu1 -j 341 -N 4 old.box | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }') + 12 ))
    dd if=old.box of=carved.old.rnc bs=1 skip=333 count=$size 2>/dev/null
    "$ancient" decompress carved.old.rnc carved.old.out > /dev/null
    cmp -s mixed.edit carved.old.out || { echo "ancient does not give the replaced old stream back"; failures=$((failures + 1)); }
else
    echo "replace of an old stream failed"; failures=$((failures + 1))
fi

echo "$failures failures"
[ $failures -eq 0 ]
