#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang into build/fuzz and fuzzes each for the given
# number of seconds, then prints one table row per target: executions, rate and what it found.
# Usage: bench/fuzz.sh SECONDS [--parallel N] [--merge] [TARGET...]
#   --parallel N  fuzz N targets at a time (default 1; each target is one process)
#   --merge       afterwards, add the inputs that reach new code to tests/fuzz/corpus/<target>
#   TARGET        description_line, text_line, path_parts, append_cut (default: all four)
# Needs clang++ and libFuzzer (Debian: clang, libclang-rt-14-dev). Exits 1 when anything is found;
# the inputs are kept in build/fuzz/findings/<target>/. FUZZ_FLAGS adds libFuzzer options
# (for example FUZZ_FLAGS=-use_value_profile=1).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '4,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
[ $# -ge 1 ] || usage
seconds=$1
shift
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage
parallel=1
merge=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --parallel) parallel=${2:?}; shift 2 ;;
    --merge) merge=1; shift ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(description_line text_line path_parts append_cut)

command -v clang++ >/dev/null || { echo "clang++ is missing (Debian: apt-get install clang libclang-rt-14-dev)" >&2; exit 2; }
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DDOREVO_FUZZ=ON >/dev/null
build_targets=("${targets[@]/#/fuzz_}")
[ "$merge" = 0 ] || build_targets+=("${targets[@]/#/fuzz_merge_}")
cmake --build "$build" -j2 --target "${build_targets[@]}" >/dev/null

# One target: its working corpus starts from the seeds in the repository and grows under build/.
fuzz_one() {
  local target=$1
  local work=$build/corpus/$target findings=$build/findings/$target log=$build/logs/$target.log
  local dict=tests/fuzz/$target.dict
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
                 -artifact_prefix="$findings/")
  [ -f "$dict" ] && options+=(-dict="$dict")
  read -r -a extra <<<"${FUZZ_FLAGS:-}"
  options+=("${extra[@]}")
  "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || true
}

running=0
for target in "${targets[@]}"; do
  rm -f "$build/findings/$target"/* 2>/dev/null || true
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

found=0
printf '| %-16s | %8s | %12s | %8s | %s |\n' target seconds executions "exec/s" result
printf '|%s|%s|%s|%s|%s|\n' ------------------ ---------- -------------- ---------- --------
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  artifacts=$(find "$build/findings/$target" -type f 2>/dev/null | wc -l)
  if [ "$artifacts" -gt 0 ] || [ -z "$execs" ]; then
    result="FOUND $artifacts input(s) in $build/findings/$target (see $log)"
    found=1
  else
    result="nothing found"
  fi
  printf '| %-16s | %8s | %12s | %8s | %s |\n' "$target" "$seconds" "${execs:-?}" "${rate:-?}" "$result"
done

# The merge build measures the program's own code only, and by the edges reached rather than by
# how often, so the seeds stay few.
if [ "$merge" = 1 ]; then
  for target in "${targets[@]}"; do
    before=$(find "tests/fuzz/corpus/$target" -type f | wc -l)
    "$build/tests/fuzz/fuzz_merge_$target" -merge=1 -use_counters=0 "tests/fuzz/corpus/$target" "$build/corpus/$target" \
      >"$build/logs/$target.merge.log" 2>&1
    after=$(find "tests/fuzz/corpus/$target" -type f | wc -l)
    echo "$target: corpus $before -> $after inputs"
  done
fi
exit "$found"
