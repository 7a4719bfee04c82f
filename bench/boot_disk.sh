# Sourced by the scripts that count a run's bytes (image_bytes.sh,
# vm_disk_cost.sh): what they need, their scratch folder, the boot disk they
# run on, and the bytes a traced run moved on a file.

# Ends the script unless each argument is there: a path, an executable that
# the build makes; a name, a tool on the PATH.
need() {
    local script needed
    script=$(basename "$0")
    for needed; do
        if [[ $needed == */* ]]; then
            [ -x "$needed" ] || { echo "$script: $needed is missing; build first" >&2; exit 2; }
        else
            command -v "$needed" >/dev/null || { echo "$script: $needed is missing" >&2; exit 2; }
        fi
    done
}

# A scratch folder in $work, removed when the script ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Makes $1, a 2 GiB sparse FAT32 image by the tests' recipe holding
# COMMAND.COM and KERNEL.SYS, as a real boot disk; and in the folder $2 the
# two CONFIG.SYS texts the runs put on it: low (FILES=10) and enough
# (FILES=20), each after 60 DEVICE lines.
make_boot_disk() {
    local image=$1 work=$2
    python3 "$(dirname "${BASH_SOURCE[0]}")/../tests/players/images.py" fat32-2g "$image"
    for i in $(seq 1 60); do printf 'DEVICE=C:\\DOS\\DRIVER%02d.SYS\r\n' "$i"; done > "$work/lines"
    { cat "$work/lines"; printf 'FILES=10\r\n'; } > "$work/low"
    { cat "$work/lines"; printf 'FILES=20\r\n'; } > "$work/enough"
    head -c 40000 /dev/zero > "$work/COMMAND.COM"
    head -c 66000 /dev/zero > "$work/KERNEL.SYS"
    mcopy -i "$image" "$work/COMMAND.COM" "$work/KERNEL.SYS" ::
}

# Sums the bytes the calls in strace's log $1 (taken with -y) read and wrote
# on files whose path holds $2: "READ WRITTEN".
moved() {
    awk -v path="$2" '
        index($0, path) && match($0, /= [0-9]+$/) {
            n = substr($0, RSTART + 2)
            if ($0 ~ /^(pread64|read)\(/) r += n; else w += n
        }
        END { printf "%d %d\n", r, w }' "$1"
}
