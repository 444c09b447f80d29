#!/usr/bin/env bash
# The baseline the benchmark measures Dorevo against: the cheapest way to get the same facts with
# standard tools. One find walk prints every file's size and path and collects the description
# files, one case-folding sort orders the list, and cat reads every description file.
# Usage: baseline.sh LIBRARY_DIR WORK_DIR
set -euo pipefail
library=$1
work=$2
mkdir -p "$work"
find "$library" \( -type f \( -iname descript.ion -o -iname files.bbs \) -fprint "$work/descriptions.list" \) \
  -o \( -type f -printf '%s %p\n' \) >"$work/files.list"
LC_ALL=C sort -f "$work/files.list" >"$work/files.sorted"
xargs -d '\n' -r cat <"$work/descriptions.list" >"$work/descriptions.txt"
