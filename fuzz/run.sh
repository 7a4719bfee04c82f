#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz and runs each one for SECONDS
# (default 60) on a fresh working corpus started from fuzz/seeds.sh.
# Fails when any target crashes, trips a sanitizer or breaks an invariant;
# the input that did it is kept in build-fuzz/fuzz-artifacts/.
#
#   fuzz/run.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

# Only the fuzz targets: the tests, benchmarks and the DOS build are left out.
cmake -S "$root" -B "$build" --no-warn-unused-cli \
    -DCMAKE_CXX_COMPILER=clang++ -DVARNELT_FUZZ=ON \
    -DVARNELT_TESTS=OFF -DVARNELT_BENCH=OFF -DVARNELT_DOS=OFF
cmake --build "$build" --target fuzz -j "$(nproc 2>/dev/null || echo 2)"

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$root/fuzz/seeds.sh" "$seeds"

failed=()
for binary in "$build"/fuzz_*; do
    [ -f "$binary" ] && [ -x "$binary" ] || continue
    name=$(basename "$binary")
    corpus=$build/fuzz-corpus/$name
    artifacts=$build/fuzz-artifacts/$name
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    echo "== $name for ${seconds}s"
    if [ "$name" = fuzz_image ]; then
        # Images: a header and up to 30 sectors of 516 bytes with their numbers.
        options=(-max_len=16000)
        start=$seeds/image
    else
        # 24000 bytes hold 101 slots of 199 characters with CR LF line ends.
        options=(-max_len=24000 -dict="$root/fuzz/config.dict")
        start=$seeds/text
    fi
    if ! "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "$start"; then
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}; inputs kept in $build/fuzz-artifacts/" >&2
    exit 1
fi
echo "fuzzing passed"
