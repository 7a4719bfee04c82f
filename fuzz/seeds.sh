#!/usr/bin/env bash
# Writes the fuzzers' starting inputs into DIR: small CONFIG.SYS files made
# here for the edges of the FILES rule and the line store, and the real files
# of ../shared/corpus/real beside the source tree, where that folder exists.
set -euo pipefail
dir=${1:?usage: fuzz/seeds.sh DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"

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
