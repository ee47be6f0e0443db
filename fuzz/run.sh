#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets with clang and libFuzzer and runs each of them.
#   fuzz/run.sh --runs N       each target for N inputs (CI)
#   fuzz/run.sh --seconds S    each target for S seconds
# New inputs that the fuzzers find go to fuzz/corpus-work/<target>; the
# committed seeds in fuzz/corpus/<target> are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
limit="-runs=20000"
case "${1:-}" in
  --runs) limit="-runs=$2" ;;
  --seconds) limit="-max_total_time=$2" ;;
  "") ;;
  *) echo "usage: fuzz/run.sh [--runs N | --seconds S]" >&2; exit 2 ;;
esac
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DURITALLY_FUZZ=ON -DURITALLY_TESTS=OFF >/dev/null
cmake --build build-fuzz
mkdir -p build-fuzz/logs
for target in build-fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "fuzz/corpus-work/$name"
  this_limit=$limit
  # fuzz_stream starts threads and a pipe for every input (about 30 inputs
  # a second), fuzz_logs threads and files for several logs (about 70): a
  # tenth of the inputs keeps CI's budget.
  if [[ ($name == fuzz_stream || $name == fuzz_logs) && $limit == -runs=* ]]; then
    this_limit="-runs=$(( ${limit#-runs=} / 10 ))"
  fi
  echo "-- $name ($this_limit)"
  log="build-fuzz/logs/$name.log"
  if ! "$target" "$this_limit" -max_len=4096 -timeout=20 -print_final_stats=1 \
    "fuzz/corpus-work/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz target $name failed; the input that failed is named above" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" | tr '\n' ' '
  echo
done
