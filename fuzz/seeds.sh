#!/usr/bin/env bash
# Writes the fuzzers' starting inputs into DIR/text: small CONFIG.SYS files
# made here for the edges of the FILES rule and the line store, and the real
# files of ../shared/corpus/real beside the source tree, where that folder
# exists; and into DIR/image the disk images of fuzz_image, made here by
# mkfs.fat and mformat for each FAT type (see fuzz_image.cpp for the form).
set -euo pipefail
top=${1:?usage: fuzz/seeds.sh DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/text
mkdir -p "$dir" "$top/image"

seed() { printf '%b' "$2" >"$dir/$1"; }

# n lines "REM line i" with CR LF.
lines() {
    local i
    for ((i = 0; i < $1; i++)); do printf 'REM line %d\r\n' "$i"; done
}
# A run of n letters.
run_of() { printf "%${1}s" '' | tr ' ' x; }

seed raise-crlf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n'
seed enough-lower 'files = 40\r\n'
seed no-files-no-end 'DOS=HIGH'
seed empty ''
seed only-end '\r\n'
seed first-counts 'FILES=-5\r\nFILES=20\r\n'
seed leading-zero 'Files=015\n'
seed huge-value 'FILES=99999999999999999999\r\n'
seed wraps-to-15 'FILES=65551\r\n'
seed wraps-to-10 'FILES=65546\r\n'
seed delimiters '\tFiLeS,,014 comment\n'
seed no-value 'FILES\r\n'
seed not-a-keyword 'FILESX=5\r\nFILES;20\r\nFILES\r=30\n'
seed zero-in-line 'REM a\0b\r\nFILES=5\r\n'
seed zero-first '\0FILES=5\n'
seed ctrl-z 'FILES=5\r\n\x1aFILES=5 after the end'
seed bare-cr 'REM x\rFILES=5\r\nLAST\r'
{ run_of 198; printf '\n'; run_of 199; printf '\n'; run_of 200; printf '\r\n'; } >"$dir/long-lines"
{ printf 'FILES=8 '; run_of 250; printf '\r\nFILES=9\r\n'; } >"$dir/long-files-line"
{ run_of 195; printf ' FILES=20\r\n'; } >"$dir/files-in-continuation"
lines 100 >"$dir/lines-100"
lines 101 >"$dir/lines-101"
{ lines 99; run_of 199; } >"$dir/lines-99-and-full-last"

real=$root/../shared/corpus/real
if [ -d "$real" ]; then
    cp "$real"/*.sys "$dir"/
else
    echo "fuzz/seeds.sh: no corpus at ../shared/corpus/real beside the source tree; only the made-up seeds are used" >&2
fi

# Disk images of the tests' recipes (tests/players/images.py), kept as their
# nonzero 512-byte sectors after a header of the image's size and the
# volume's offset, 32 bits each.
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1
for tool in mkfs.fat mformat mcopy mattrib sfdisk python3; do
    command -v "$tool" >/dev/null || { echo "fuzz/seeds.sh: $tool is missing (scripts/install-test-deps)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n' >"$work/CONFIG.SYS"
printf 'hi\r\n' >"$work/A long name.txt"
lines 40 >"$work/BIG.SYS"

made() { python3 "$root/tests/players/images.py" "$1" "$work/img"; }

# image NAME OFFSET MTOOLS-OFFSET FILES...: converts $work/img, after putting
# FILES into the volume.
image() {
    local name=$1 offset=$2 at=$3
    shift 3
    [ $# -eq 0 ] || mcopy -i "$work/img$at" "$@" ::
    python3 - "$work/img" "$offset" "$top/image/$name" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = [struct.pack('<II', len(data), int(sys.argv[2]))]
for i in range(0, len(data), 512):
    sector = data[i:i + 512]
    if sector.strip(b'\0'):
        out.append(struct.pack('<I', i // 512) + sector.ljust(512, b'\0'))
open(sys.argv[3], 'wb').write(b''.join(out))
PY
    rm -f "$work/img"
}

made fat12-diskette
image fat12-diskette 0 "" "$work/CONFIG.SYS" "$work/A long name.txt"
made fat12-diskette
mcopy -i "$work/img" "$work/CONFIG.SYS" ::
mattrib -i "$work/img" +r ::CONFIG.SYS
image fat12-read-only-file 0 ""
made fat12-160k
image fat12-160k-no-file 0 ""
made fat16-8m
image fat16 0 "" "$work/BIG.SYS" "$work/CONFIG.SYS"
made fat32-40m-small-clusters
image fat32 0 "" "$work/A long name.txt" "$work/CONFIG.SYS"
made fat32-mbr-40m
image fat32-mbr 0 @@1M "$work/CONFIG.SYS"
made fat16-after-linux-partition-20m
image fat16-at-offset 1048576 @@1M "$work/CONFIG.SYS"

# The disks of virtual machines, whose heads the drive table tells apart by
# their magic bytes: a small volume turned into each format qemu-img
# writes (and the streamOptimized VMDK and qcow version 1 the program
# refuses), where qemu-img is installed.
if command -v qemu-img >/dev/null; then
    while read -r name options; do
        made fat12-160k
        mcopy -i "$work/img" "$work/CONFIG.SYS" ::
        # shellcheck disable=SC2086 # the format and its options, as words
        qemu-img convert -f raw -O $options "$work/img" "$work/disk"
        mv "$work/disk" "$work/img"
        image "$name" 0 ""
    done <<'FORMATS'
qcow2 qcow2
qed qed
vmdk vmdk
vdi vdi
vhdx vhdx
vhd-dynamic vpc
qcow-version-1 qcow
vmdk-stream-optimized vmdk -o subformat=streamOptimized
FORMATS
else
    echo "fuzz/seeds.sh: qemu-img is missing (package qemu-utils): no seeds of the disks of virtual machines" >&2
fi
