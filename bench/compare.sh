#!/usr/bin/env bash
# Whole runs of varnelt beside the floor, timed with hyperfine:
#   floor      the pseudo-terminal driver starting /bin/true
#   100 lines  a no-change run on a 100-line CONFIG.SYS (FILES=20 in its middle)
#   1 GiB      a run on a 1 GiB CONFIG.SYS, refused as too long after its
#              first 101 slots
# Each run is driven on a pseudo-terminal by pty_drive, which answers the
# drive prompt with Enter once the program waits for it. The runs are split
# into ROUNDS hyperfine sessions of the three commands each, so that a change
# in the machine's load falls on all three alike; the figures are the median
# over the rounds of each round's median. Prints those times, the processor
# time (user and system) of the same runs, their ratios to the floor and each
# program's own peak memory (its peak RSS, VmHWM, which pty_drive reads at
# the program's exit), and ends with status 1 when the 1 GiB run costs more
# than TOLERANCE percent over the 100-line run in time or memory.
#
# usage: bench/compare.sh [build-dir]      (default: build)
# environment: RUNS (400 per command), ROUNDS (20), WARMUP (5 per round), MEMORY_RUNS (50),
#              TOLERANCE (5)
set -euo pipefail

build=${1:-build}
runs=${RUNS:-400}
rounds=${ROUNDS:-20}
warmup=${WARMUP:-5}
memory_runs=${MEMORY_RUNS:-50}
tolerance=${TOLERANCE:-5}

program=$(realpath "$build/varnelt")
drive=$(realpath "$build/pty_drive")
for needed in "$program" "$drive"; do
    [ -x "$needed" ] || { echo "compare.sh: $needed is missing; build first" >&2; exit 2; }
done
command -v hyperfine >/dev/null ||
    { echo "compare.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 100 lines, CR LF ends, the FILES line among them: no change is needed.
mkdir "$work/small" "$work/big"
for i in $(seq 1 100); do
    if [ "$i" -eq 50 ]; then
        printf 'FILES=20\r\n'
    else
        printf 'DEVICE=C:\\DOS\\DRIVER%02d.SYS /X:%d\r\n' "$((i % 40))" "$i"
    fi
done > "$work/small/CONFIG.SYS"

# 1 GiB: 200 short lines, then zero bytes to the end, left sparse. The first
# 101 lines already fill every slot, so the rest is never read.
for i in $(seq 1 200); do printf 'REM line %d\r\n' "$i"; done > "$work/big/CONFIG.SYS"
truncate -s 1G "$work/big/CONFIG.SYS"

# The driver's arguments for each road, as one command line each (quoted for
# hyperfine's word splitting and for eval alike).
floor_args="-- /bin/true"
small_args="-E 'VARNELT_DRIVE_C=$work/small' -e @drive_prompt '\\r' -f @no_change -- '$program'"
big_args="-E 'VARNELT_DRIVE_C=$work/big' -s 1 -e @drive_prompt '\\r' -f @too_many_lines -- '$program'"

# One run of a road that notes the program's peak memory. A run that goes
# astray ends the script with the driver's report.
run_noting_memory() { eval "'$drive' -m '$work/memory.$1' $2" >/dev/null; }
run_roads_once() {
    run_noting_memory floor "$floor_args"
    run_noting_memory small "$small_args"
    run_noting_memory big "$big_args"
}

run_roads_once
for round in $(seq 1 "$rounds"); do
    hyperfine --shell=none --warmup "$warmup" --runs "$(( (runs + rounds - 1) / rounds ))" \
        --style basic --export-csv "$work/times.$round.csv" \
        -n floor "'$drive' $floor_args" -n "100 lines" "'$drive' $small_args" \
        -n "1 GiB" "'$drive' $big_args" >&2
done
for i in $(seq 2 "$memory_runs"); do run_roads_once; done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Median over the rounds of the named command's median, in milliseconds.
median_ms() {
    for round in $(seq 1 "$rounds"); do
        awk -F, -v name="$1" '$1 == name { printf "%.4f\n", $4 * 1000 }' "$work/times.$round.csv"
    done | median
}
# The same for the processor time (user and system, a mean in each round),
# which a busy machine disturbs less than the time on the clock.
median_cpu_ms() {
    for round in $(seq 1 "$rounds"); do
        awk -F, -v name="$1" '$1 == name { printf "%.4f\n", ($5 + $6) * 1000 }' "$work/times.$round.csv"
    done | median
}

floor_ms=$(median_ms floor); small_ms=$(median_ms "100 lines"); big_ms=$(median_ms "1 GiB")
floor_cpu=$(median_cpu_ms floor); small_cpu=$(median_cpu_ms "100 lines")
big_cpu=$(median_cpu_ms "1 GiB")
floor_kib=$(median < "$work/memory.floor")
small_kib=$(median < "$work/memory.small")
big_kib=$(median < "$work/memory.big")

awk -v f="$floor_ms" -v s="$small_ms" -v b="$big_ms" \
    -v fc="$floor_cpu" -v sc="$small_cpu" -v bc="$big_cpu" \
    -v fk="$floor_kib" -v sk="$small_kib" -v bk="$big_kib" \
    -v runs="$runs" -v rounds="$rounds" -v mem="$memory_runs" '
BEGIN {
    printf "\n%-22s %10s %9s %8s %9s %13s\n", "whole run", "median ms", "vs floor",
           "CPU ms", "vs floor", "peak RSS KiB"
    printf "%-22s %10.3f %9.2f %8.3f %9.2f %13d\n", "floor (/bin/true)", f, 1, fc, 1, fk
    printf "%-22s %10.3f %9.2f %8.3f %9.2f %13d\n", "100 lines, no change", s, s / f, sc, sc / fc, sk
    printf "%-22s %10.3f %9.2f %8.3f %9.2f %13d\n", "1 GiB, refused", b, b / f, bc, bc / fc, bk
    printf "\n1 GiB against 100 lines: time %+.1f %%, CPU %+.1f %%, memory %+.1f %%\n",
           (b / s - 1) * 100, (bc / sc - 1) * 100, (bk / sk - 1) * 100
    printf "(%d runs of each in %d rounds; memory: median of %d runs)\n", runs, rounds, mem
}'

com="$build/VARNELT.COM"
[ -f "$com" ] && printf 'VARNELT.COM: %d bytes\n' "$(stat -c %s "$com")"

awk -v s="$small_ms" -v b="$big_ms" -v sk="$small_kib" -v bk="$big_kib" -v t="$tolerance" '
BEGIN {
    if ((b / s - 1) * 100 > t || (bk / sk - 1) * 100 > t) {
        printf "the 1 GiB run costs more than %s %% over the 100-line run\n", t
        exit 1
    }
    printf "the 1 GiB run stays within %s %% of the 100-line run\n", t
}'
