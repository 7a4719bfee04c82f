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
source "$(dirname "$0")/boot_disk.sh"
need "$program" "$drive" strace mkfs.fat mcopy mtype python3

image=$work/disk.img
make_boot_disk "$image" "$work"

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
