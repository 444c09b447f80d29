#!/usr/bin/env bash
# The benchmark: builds Release, generates (or reuses) the libraries under /tmp and prints one
# table row per library: files, Dorevo median, baseline median, ratio, peak RSS, bytes per file,
# system calls per file, stat calls and the stat budget; then the scaling from 100,000 to
# 1,000,000 files.
# Usage: bench/run.sh [quick]   (quick: the 100,000-file library only)
# DOREVO_BIN names a binary to measure instead of building build/release (for example one built
# in another folder); DOREVO_BENCH_DIR the folder that keeps the libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DOREVO_BIN:-}" ]; then
  dorevo=$DOREVO_BIN
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target dorevo >/dev/null
  dorevo=build/release/catalogue_builder/dorevo
fi
gen=bench/gen_library.py
store=${DOREVO_BENCH_DIR:-/tmp/dorevo-bench}
mkdir -p "$store"
ratios=$(mktemp)
trap 'rm -f "$ratios"' EXIT

# Changes to the documents alone do not change what is measured.
echo "Measured $(date -u +%Y-%m-%d) at commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' 2>/dev/null || echo ' (with uncommitted changes)')"
echo
echo "| library | files | dirs | Dorevo | baseline | ratio | peak RSS | bytes/file | syscalls/file | stat calls | stat budget |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
python3 "$gen" main "$store/main-100k" --files 100000
python3 bench/measure.py "$dorevo" "$store/main-100k" --label "main 100k" --runs 9 --ratio-file "$ratios"
[ "${1:-}" = quick ] && exit 0

python3 "$gen" main "$store/main-1m" --files 1000000
python3 bench/measure.py "$dorevo" "$store/main-1m" --label "main 1M" --runs 7 --ratio-file "$ratios"
python3 "$gen" flat "$store/flat-200k" --files 200000
python3 bench/measure.py "$dorevo" "$store/flat-200k" --label "flat 200k" --runs 5
python3 "$gen" bigdesc "$store/bigdesc-20k" --files 20000 --lines 1000000
python3 bench/measure.py "$dorevo" "$store/bigdesc-20k" --label "20k + 1M-line descript.ion" --runs 5
python3 "$gen" deep "$store/deep-60" --depth 60
python3 bench/measure.py "$dorevo" "$store/deep-60" --label "60 levels deep" --runs 5
python3 "$gen" longnames "$store/longnames" --files 20000
python3 bench/measure.py "$dorevo" "$store/longnames" --label "names near 255" --runs 5
echo
awk -F'\t' '{ ratio[$1] = $2 } END { printf "Scaling: ratio(1M) / ratio(100k) = %.2f\n", ratio["main 1M"] / ratio["main 100k"] }' "$ratios"
