#!/usr/bin/env bash
# The benchmark: builds Release, generates (or reuses) the libraries under /tmp and prints one
# table row per library: files, Dorevo median, baseline median, ratio, peak RSS, bytes per file,
# system calls per file and stat calls.
# Usage: bench/run.sh [quick]   (quick: the 100,000-file library only)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target dorevo >/dev/null
dorevo=build/release/catalogue_builder/dorevo
gen=bench/gen_library.py
store=${DOREVO_BENCH_DIR:-/tmp/dorevo-bench}
mkdir -p "$store"

echo "| library | files | dirs | Dorevo | baseline | ratio | peak RSS | bytes/file | syscalls/file | stat calls |"
echo "|---|---|---|---|---|---|---|---|---|---|"
python3 "$gen" main "$store/main-100k" --files 100000
python3 bench/measure.py "$dorevo" "$store/main-100k" --label "main 100k"
[ "${1:-}" = quick ] && exit 0

python3 "$gen" main "$store/main-1m" --files 1000000
python3 bench/measure.py "$dorevo" "$store/main-1m" --label "main 1M" --runs 5
python3 "$gen" flat "$store/flat-200k" --files 200000
python3 bench/measure.py "$dorevo" "$store/flat-200k" --label "flat 200k" --runs 5
python3 "$gen" bigdesc "$store/bigdesc-20k" --files 20000 --lines 1000000
python3 bench/measure.py "$dorevo" "$store/bigdesc-20k" --label "20k + 1M-line descript.ion" --runs 5
python3 "$gen" deep "$store/deep-60" --depth 60
python3 bench/measure.py "$dorevo" "$store/deep-60" --label "60 levels deep" --runs 5
python3 "$gen" longnames "$store/longnames" --files 20000
python3 bench/measure.py "$dorevo" "$store/longnames" --label "names near 255" --runs 5
