#!/usr/bin/env bash
# What whole runs on the disk of a virtual machine cost, beside the floor of
# such a run and beside the same runs on a raw image:
#   floor      qemu-nbd started on the qcow2 image and stopped again through
#              the program's own nbd source, with no request between
#              (build/nbd_floor), driven like the runs
#   no change  varnelt on a qcow2 image whose CONFIG.SYS has FILES=20
#   raise      varnelt raising FILES=10 on a fresh copy of it
# and the same two runs on the raw image the qcow2 one was converted from (a
# 2 GiB sparse FAT32 volume, CONFIG.SYS among two larger files, as
# bench/image_bytes.sh has it). Each run is driven on a pseudo-terminal by
# pty_drive; the commands take turns, RUNS rounds of one run each, timed with
# a monotonic clock; the figures are the medians. A raise's image is copied
# before its run, outside the time.
#
# Bytes inside the virtual disk: the lengths of the NBD read and write
# requests the program sends qemu-nbd, from strace's copy of each request's
# 28-byte header on the socket; beside them the same runs' bytes of the raw
# image (pread64 and pwrite64 on it, as bench/image_bytes.sh counts them).
#
# usage: bench/vm_disk_cost.sh [build-dir]      (default: build)
# environment: RUNS (30)
set -euo pipefail

build=${1:-build}
runs=${RUNS:-30}
program=$(realpath "$build/varnelt")
drive=$(realpath "$build/pty_drive")
floor=$(realpath "$build/nbd_floor")
source "$(dirname "$0")/boot_disk.sh"
need "$program" "$drive" "$floor" strace qemu-img qemu-nbd mcopy python3

raw=$work/disk.img
make_boot_disk "$raw" "$work"
# Each run's disk: the no-change ones kept, the raises' copied anew.
mcopy -o -i "$raw" "$work/enough" ::CONFIG.SYS
cp --sparse=always "$raw" "$work/enough.img"
qemu-img convert -f raw -O qcow2 "$raw" "$work/enough.qcow2"
mcopy -o -i "$raw" "$work/low" ::CONFIG.SYS
cp --sparse=always "$raw" "$work/low.img"
qemu-img convert -f raw -O qcow2 "$raw" "$work/low.qcow2"


# Bytes inside the virtual disk that the NBD requests in the traced run $1
# asked for: a request header is the magic 25 60 95 13, two bytes of flags,
# two of type (0 read, 1 write, 3 flush), eight of handle, eight of offset and
# four of length; also the flushes and the servers started.
nbd_moved() {
    python3 - "$1" <<'EOF'
import re, sys
read = written = flushes = servers = 0
for line in open(sys.argv[1]):
    if line.startswith("clone"):
        servers += 1
    found = re.match(r'sendto\(\d+, "((?:\\x[0-9a-f]{2})*)", 28,', line)
    if not found:
        continue
    header = bytes.fromhex(found.group(1).replace("\\x", ""))
    if header[:4] != bytes.fromhex("25609513"):
        continue
    kind, length = int.from_bytes(header[6:8], "big"), int.from_bytes(header[24:28], "big")
    if kind == 0:
        read += length
    elif kind == 1:
        written += length
    elif kind == 3:
        flushes += 1
print(read, written, flushes, servers)
EOF
}

# A run of varnelt on $2 that ends with $3, the consent given when $4 is
# set, traced into $1: on a raw image with the paths of its descriptors, on a
# virtual disk with the bytes it sends in hexadecimal.
traced_run() {
    local shown=-y
    [[ $2 == *.img ]] || shown=-xx
    "$drive" -E "VARNELT_DRIVE_C=$2" -e @drive_prompt '\r' ${4:+-e @confirm '\r'} -f "$3" \
        -- strace -D -q "$shown" -s 64 -e trace=sendto,pread64,pwrite64,clone,clone3 -o "$1" "$program" >/dev/null
}

cp --sparse=always "$work/low.qcow2" "$work/raise.qcow2"
cp --sparse=always "$work/low.img" "$work/raise.img"
traced_run "$work/nochange.qcow2.log" "$work/enough.qcow2" @no_change
traced_run "$work/raise.qcow2.log" "$work/raise.qcow2" @changed 1
traced_run "$work/nochange.img.log" "$work/enough.img" @no_change
traced_run "$work/raise.img.log" "$work/raise.img" @changed 1
read -r nq_r nq_w nq_f nq_s < <(nbd_moved "$work/nochange.qcow2.log")
read -r rq_r rq_w rq_f rq_s < <(nbd_moved "$work/raise.qcow2.log")
read -r ni_r ni_w < <(moved "$work/nochange.img.log" "$work/enough.img")
read -r ri_r ri_w < <(moved "$work/raise.img.log" "$work/raise.img")

# The timed rounds: every command once a round, in turn.
python3 - "$runs" "$work" "$drive" "$floor" "$program" \
    "$nq_r" "$nq_w" "$nq_f" "$nq_s" "$rq_r" "$rq_w" "$rq_f" "$rq_s" "$ni_r" "$ni_w" "$ri_r" "$ri_w" <<'EOF'
import statistics, subprocess, sys, time
runs, work, drive, floor, program = int(sys.argv[1]), *sys.argv[2:6]
moved = [int(n) for n in sys.argv[6:]]

def run(disk, end, consent=False):
    return [drive, "-E", "VARNELT_DRIVE_C=" + disk, "-e", "@drive_prompt", "\r",
            *(["-e", "@confirm", "\r"] if consent else []), "-f", end, "--", program]

commands = {
    "floor (qemu-nbd started, stopped)": (None, [drive, "--", floor, work + "/enough.qcow2"]),
    "no change, qcow2": (None, run(work + "/enough.qcow2", "@no_change")),
    "raise, qcow2": ("qcow2", run(work + "/raise.qcow2", "@changed", True)),
    "no change, raw image": (None, run(work + "/enough.img", "@no_change")),
    "raise, raw image": ("img", run(work + "/raise.img", "@changed", True)),
}
times = {name: [] for name in commands}
for _ in range(runs):
    for name, (fresh, command) in commands.items():
        if fresh:
            subprocess.run(["cp", "--sparse=always", f"{work}/low.{fresh}", f"{work}/raise.{fresh}"], check=True)
        start = time.monotonic_ns()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times[name].append((time.monotonic_ns() - start) / 1e6)

nq_r, nq_w, nq_f, nq_s, rq_r, rq_w, rq_f, rq_s, ni_r, ni_w, ri_r, ri_w = moved
bytes_of = {
    "no change, qcow2": f"{nq_r:,} | {nq_w:,} | {nq_f} | {nq_s}",
    "raise, qcow2": f"{rq_r:,} | {rq_w:,} | {rq_f} | {rq_s}",
    "no change, raw image": f"{ni_r:,} | {ni_w:,} | | ",
    "raise, raw image": f"{ri_r:,} | {ri_w:,} | | ",
}
floor_ms = statistics.median(times["floor (qemu-nbd started, stopped)"])
print("| run | median ms | vs floor | read | written | flushes | servers |")
print("|---|---|---|---|---|---|---|")
for name, spent in times.items():
    ms = statistics.median(spent)
    print(f"| {name} | {ms:.1f} | {ms / floor_ms:.2f} | {bytes_of.get(name, ' | | | 1')} |")
print(f"\n({runs} runs of each, in turn; bytes inside the disk, one traced run each)")
EOF
