#!/usr/bin/env bash
# Bytes of a disk image that whole runs move, counted with strace: a no-change
# run and a raise of CONFIG.SYS on a 2 GiB sparse FAT32 image, and beside them
# mtools showing the file (mtype) and replacing it (mcopy -o), and the same
# two runs on a directory drive (bytes read from and written to CONFIG.SYS
# and its new file). Each run of varnelt is driven on a pseudo-terminal by
# pty_drive; strace follows it detached (-D), so that the driver watches the
# program itself.
#
# usage: bench/image_bytes.sh [build-dir]      (default: build)
set -euo pipefail

build=${1:-build}
program=$(realpath "$build/varnelt")
drive=$(realpath "$build/pty_drive")
for needed in "$program" "$drive"; do
    [ -x "$needed" ] || { echo "image_bytes.sh: $needed is missing; build first" >&2; exit 2; }
done
for tool in strace mkfs.fat mcopy mtype python3; do
    command -v "$tool" >/dev/null || { echo "image_bytes.sh: $tool is missing" >&2; exit 2; }
done
# Images are made by the tests' recipes.
make_image=$(dirname "$0")/../tests/players/images.py

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

image=$work/disk.img
python3 "$make_image" fat32-2g "$image"
# CONFIG.SYS among other files, as on a real boot disk.
for i in $(seq 1 60); do printf 'DEVICE=C:\\DOS\\DRIVER%02d.SYS\r\n' "$i"; done > "$work/lines"
{ cat "$work/lines"; printf 'FILES=10\r\n'; } > "$work/low"
{ cat "$work/lines"; printf 'FILES=20\r\n'; } > "$work/enough"
head -c 40000 /dev/zero > "$work/COMMAND.COM"
head -c 66000 /dev/zero > "$work/KERNEL.SYS"
mcopy -i "$image" "$work/COMMAND.COM" "$work/KERNEL.SYS" ::

# Sums the bytes the traced calls moved on files whose path matches $2.
moved() {
    awk -v path="$2" '
        index($0, path) && match($0, /= [0-9]+$/) {
            n = substr($0, RSTART + 2)
            if ($0 ~ /^(pread64|read)\(/) r += n; else w += n
        }
        END { printf "%d %d\n", r, w }' "$1"
}
trace=(strace -D -q -y -e trace=read,pread64,write,pwrite64 -o)

# varnelt on drive C: mapped to $1; $2 names the outcome's text; with $3 the
# consent is answered with Enter too.
varnelt_run() {
    local log=$work/log.$RANDOM
    "$drive" -E "VARNELT_DRIVE_C=$1" -e @drive_prompt '\r' ${3:+-e @confirm '\r'} -f "$2" \
        -- "${trace[@]}" "$log" "$program" >/dev/null
    echo "$log"
}

mcopy -o -i "$image" "$work/enough" ::CONFIG.SYS
log=$(varnelt_run "$image" @no_change)
read -r nochange_r nochange_w < <(moved "$log" "$image")
mcopy -o -i "$image" "$work/low" ::CONFIG.SYS
log=$(varnelt_run "$image" @changed consent)
read -r raise_r raise_w < <(moved "$log" "$image")

strace -q -y -e trace=read,pread64,write,pwrite64 -o "$work/mtype.log" \
    mtype -i "$image" ::CONFIG.SYS >/dev/null
read -r mtype_r mtype_w < <(moved "$work/mtype.log" "$image")
strace -q -y -e trace=read,pread64,write,pwrite64 -o "$work/mcopy.log" \
    mcopy -o -i "$image" "$work/low" ::CONFIG.SYS
read -r mcopy_r mcopy_w < <(moved "$work/mcopy.log" "$image")

mkdir "$work/dir"
cp "$work/enough" "$work/dir/CONFIG.SYS"
log=$(varnelt_run "$work/dir" @no_change)
read -r dir_nochange_r dir_nochange_w < <(moved "$log" "$work/dir/")
cp "$work/low" "$work/dir/CONFIG.SYS"
log=$(varnelt_run "$work/dir" @changed consent)
read -r dir_raise_r dir_raise_w < <(moved "$log" "$work/dir/")

printf '%-42s %10s %10s %10s\n' "run (CONFIG.SYS of $(stat -c %s "$work/low") bytes)" read written "in all"
row() { printf '%-42s %10d %10d %10d\n' "$1" "$2" "$3" $(($2 + $3)); }
row "varnelt, no change, 2 GiB FAT32 image" "$nochange_r" "$nochange_w"
row "varnelt, raise, 2 GiB FAT32 image" "$raise_r" "$raise_w"
row "mtype (show the file), same image" "$mtype_r" "$mtype_w"
row "mcopy -o (replace the file), same image" "$mcopy_r" "$mcopy_w"
row "varnelt, no change, directory" "$dir_nochange_r" "$dir_nochange_w"
row "varnelt, raise, directory" "$dir_raise_r" "$dir_raise_w"
