#!/usr/bin/env bash
# The benchmark: builds Release, generates (or reuses) the libraries under /tmp and prints one
# table row per library: files, Dorevo median, baseline median, ratio, peak RSS, bytes per file,
# system calls per file, stat calls and the stat budget; then the scaling from 100,000 to
# 1,000,000 files.
# Usage: bench/run.sh [quick | share]   (quick: the 100,000-file library only; share: see below)
# DOREVO_BIN names a binary to measure instead of building build/release (for example one built
# in another folder); DOREVO_BENCH_DIR the folder that keeps the libraries.
#
# bench/run.sh share measures the 10,000-file library on a slow share instead: the slow FUSE file
# system (bench/slow_fs.cpp, needs libfuse3 and fusermount3) waiting DOREVO_SHARE_DELAY_US (500)
# microseconds in every request, in both of its modes, mounted afresh for every run
# (bench/share.py). Where the Windows build can be made (MinGW-w64 and Wine), dorevo.exe runs
# under Wine on a UNC root of the same mount as well; DOREVO_EXE names one built elsewhere, and
# DOREVO_WINE=0 leaves Wine out.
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

if [ "${1:-}" = share ]; then
  cmake --build --preset release --target slow_fs >/dev/null
  wine=()
  if [ "${DOREVO_WINE:-1}" != 0 ]; then
    exe=${DOREVO_EXE:-}
    if [ -z "$exe" ] && command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
      cmake --preset windows >/dev/null
      cmake --build --preset windows --target dorevo >/dev/null
      exe=build/windows/catalogue_builder/dorevo.exe
    fi
    [ -n "$exe" ] && wine=(--wine "$exe" --wine-prefix "$PWD/build/windows/wineprefix")
  fi
  python3 "$gen" main "$store/main-10k" --files 10000
  mount_point=$(mktemp -d /tmp/dorevo-share-mount.XXXXXX)
  # Whatever ends the run, no mount is left behind.
  trap 'fusermount3 -u "$mount_point" 2>/dev/null || true; rmdir "$mount_point" 2>/dev/null || true' EXIT
  echo "Measured $(date -u +%Y-%m-%d) at commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!docs' 2>/dev/null || echo ' (with uncommitted changes)')"
  echo
  python3 bench/share.py "$dorevo" build/release/bench/slow_fs "$store/main-10k" "$mount_point" \
    --delay-us "${DOREVO_SHARE_DELAY_US:-500}" --runs "${DOREVO_SHARE_RUNS:-9}" --label "main 10k" "${wine[@]}"
  exit 0
fi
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
