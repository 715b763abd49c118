#!/usr/bin/env bash
# Runs the fuzz targets, each for a chosen time, a few at once.
#   fuzz/run.sh [-t seconds] [-j parallel] [target ...]     (default: 600 s, 4 at once, all)
# Builds build-fuzz/ with clang first. Each target starts from its seed corpus and kept
# reproducers; what it learns goes to build-fuzz/fuzz-work/<target>/corpus (the tree's corpus is
# left alone), crash inputs to build-fuzz/fuzz-work/<target>/findings/, its log beside them.
# Prints per target: executions, and the findings. Exit code 1 when any target found something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
parallel=4
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-j parallel] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANDIVO_FUZZ=ON -DSANDIVO_TESTS=OFF -DSANDIVO_BENCH=OFF \
  -DSANDIVO_FOLDERS="platform/win32;platform/crypto;platform/mfc;app/common;service/schema;service;pkcs11" >/dev/null
cmake --build "$build" -j3 --target fuzz_targets >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi

run_one() {
  local name=$1 work="$build/fuzz-work/$1"
  mkdir -p "$work/corpus" "$work/findings"
  local seeds=()
  for kind in corpus regressions; do
    [ -d "$root/fuzz/$kind/$name" ] && seeds+=("$root/fuzz/$kind/$name")
  done
  # One private prefix per target; the 0 exit of a clean run is kept as the run's status.
  QT_QPA_PLATFORM=offscreen "$root/tests/run_isolated.sh" "$build/fuzz/${name}_fuzz" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1 || true
}

running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
for name in "${targets[@]}"; do
  work="$build/fuzz-work/$name"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)
  findings=$(ls "$work/findings" | wc -l)
  printf '%-16s executions %-12s findings %s\n' "$name" "${runs:-?}" "$findings"
  if [ "$findings" -ne 0 ] || [ -z "$runs" ]; then status=1; fi
done
exit $status
