#!/usr/bin/env bash
# A shelf of 1,000 diskette images checked in one process: `varnelt --check`
# over all of them beside a shell loop of `mtype IMAGE::CONFIG.SYS` over the
# same images (what a script does without it), each timed as the best of
# three, and the ratio; then the peak memory (maximum resident set size, by
# GNU time) of `varnelt --check` over 1 image and over all 1,000.
#
# usage: bench/many_disks.sh [build-dir] [count]     (default: build 1000)
set -euo pipefail

build=${1:-build}
count=${2:-1000}
program=$(realpath "$build/varnelt")
source "$(dirname "$0")/boot_disk.sh"
need "$program" mkfs.fat mcopy mtype /usr/bin/time

# One diskette by mkfs.fat, copied: every other one would be raised.
mkdir "$work/shelf"
mkfs.fat -C "$work/low.img" 1440 >/dev/null
cp "$work/low.img" "$work/enough.img"
printf 'DEVICE=A:\\DRIVER.SYS\r\nFILES=10\r\nBUFFERS=20\r\n' > "$work/low"
printf 'DEVICE=A:\\DRIVER.SYS\r\nFILES=30\r\nBUFFERS=20\r\n' > "$work/enough"
mcopy -i "$work/low.img" "$work/low" ::CONFIG.SYS
mcopy -i "$work/enough.img" "$work/enough" ::CONFIG.SYS
for i in $(seq -w 1 "$count"); do
    if (( 10#$i % 2 )); then cp "$work/low.img" "$work/shelf/$i.img"; else cp "$work/enough.img" "$work/shelf/$i.img"; fi
done
images=("$work"/shelf/*.img)

# Best of three wall times of "$@", in milliseconds.
best_ms() {
    local best= start end ms
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || (( ms < best )); then best=$ms; fi
    done
    echo "$best"
}

mtype_loop() {
    local image
    for image in "${images[@]}"; do mtype -i "$image" ::CONFIG.SYS; done
}

varnelt_ms=$(best_ms "$program" --check "${images[@]}")
mtype_ms=$(best_ms mtype_loop)
# The check must have seen every disk, and written none.
lines=$("$program" --check "${images[@]}" | wc -l) || true
[ "$lines" -eq "$count" ] || { echo "many_disks.sh: $lines lines for $count disks" >&2; exit 1; }

peak_kib() {
    # It exits 1, with disks to change: GNU time says so before its figure.
    { /usr/bin/time -f %M "$program" --check "$@" 2>&1 >/dev/null || true; } | tail -n 1
}
one_kib=$(peak_kib "${images[0]}")
all_kib=$(peak_kib "${images[@]}")

printf '%-50s %10s\n' "$count diskette images, CONFIG.SYS checked" "best of 3"
printf '%-50s %8d ms\n' "varnelt --check, all in one process" "$varnelt_ms"
printf '%-50s %8d ms\n' "shell loop of mtype IMAGE::CONFIG.SYS" "$mtype_ms"
awk -v a="$mtype_ms" -v b="$varnelt_ms" 'BEGIN { printf "%-50s %9.1fx\n", "varnelt faster by", a / (b > 0 ? b : 1) }'
printf '%-50s %7d KiB\n' "peak memory, varnelt --check over 1 image" "$one_kib"
printf '%-50s %7d KiB\n' "peak memory, varnelt --check over $count images" "$all_kib"
awk -v a="$one_kib" -v b="$all_kib" 'BEGIN { printf "%-50s %+9.1f %%\n", "difference", (b - a) * 100 / a }'
