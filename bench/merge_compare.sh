#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times uritally-merge against `LC_ALL=C sort` over the same bytes: several
# reports of many URIs each, as a fleet of servers or a month of daily
# reports gives them. Both read every byte; sort only orders the lines, while
# the merge also sums them and ranks the sums. Prints a Markdown table.
#
#   bench/merge_compare.sh [--reports 10] [--uris 300000] [--runs 10] [--warmup 2]
#
# Environment (flags win over these):
#   BENCH_REPORTS, BENCH_URIS, BENCH_RUNS, BENCH_WARMUP  as the flags
#   BENCH_BUILD_DIR   build directory (default: <repo>/build-bench)
#   BENCH_DATA_DIR    where reports and results go (default: <repo>/bench/data)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

reports=${BENCH_REPORTS:-10}
uris=${BENCH_URIS:-300000}
runs=${BENCH_RUNS:-10}
warmup=${BENCH_WARMUP:-2}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
data_dir=${BENCH_DATA_DIR:-$root/bench/data}

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($# > 0)); do
  case $1 in
    --reports) reports=$2; shift 2 ;;
    --uris) uris=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "merge_compare.sh: unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

die() { echo "merge_compare.sh: $*" >&2; exit 1; }
step() { echo "==> $*" >&2; }
for n in "$reports" "$uris" "$runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive"; done
[[ $warmup =~ ^[0-9]+$ ]] || die "--warmup wants a count"
for tool in cmake ninja hyperfine gawk jq sort; do
  command -v "$tool" > /dev/null 2>&1 || die "missing $tool (scripts/deps.sh bench)"
done

# --- build -------------------------------------------------------------------
step "building uritally-merge (Release) in $build_dir"
mkdir -p "$build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DURITALLY_BENCH=ON -DURITALLY_TESTS=OFF -DURITALLY_SANITIZE=OFF -DURITALLY_FUZZ=OFF \
  > "$build_dir/merge-compare-configure.log" 2>&1 ||
  { cat "$build_dir/merge-compare-configure.log" >&2; die "configure failed"; }
ninja -C "$build_dir" uritally-merge > /dev/null || die "build failed"
merge=$build_dir/uritally-merge

# --- data --------------------------------------------------------------------
# Report r holds `uris` distinct URIs out of a pool four times as large, so
# that the reports overlap in part, as the servers behind one balancer do;
# the counts fall off like the popularity of real pages.
dir=$data_dir/merge-$reports-x-$uris
if [[ ! -s $dir/done ]]; then
  step "generating $reports reports of $uris URIs in $dir"
  mkdir -p "$dir"
  for ((r = 0; r < reports; ++r)); do
    {
      printf '程序作者：Tamsorel\n\n邮箱：tamsorel@uritally.org\n\n运行时间：1.5s\n\n'
      LC_ALL=C gawk -v r="$r" -v n="$uris" 'BEGIN {
        pool = 4 * n
        for (i = 0; i < n; ++i) {
          k = (i * 7919 + r * 104729) % pool
          printf "/api/v%d/items/%d?page=%d&sort=name %d\n", k % 3, k, k % 17, int(1000000 / (i + 1)) + 1 + (k % 5)
        }
      }' | LC_ALL=C sort -t ' ' -k2,2nr -k1,1
    } > "$dir/report-$r.txt"
  done
  echo ok > "$dir/done"
fi
files=("$dir"/report-*.txt)
bytes=$(cat "${files[@]}" | wc -c)
cat "${files[@]}" > /dev/null  # into the page cache

# The merge must accept what it is timed on.
"$merge" "${files[@]}" > "$dir/merged.out" || die "uritally-merge failed on the reports"

# --- timing ------------------------------------------------------------------
q() { printf '%q' "$1"; }
quoted=""
for f in "${files[@]}"; do quoted+=" $(q "$f")"; done
results=$data_dir/merge-compare-$reports-x-$uris.json
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
step "timing with hyperfine: $warmup warmup and $runs timed runs each"
hyperfine --warmup "$warmup" --runs "$runs" --export-json "$results" --style basic \
  -n uritally-merge "$(q "$merge")$quoted" \
  -n sort "LC_ALL=C sort$quoted" >&2

median() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .median' "$results"; }
m_merge=$(median uritally-merge)
m_sort=$(median sort)
ratio=$(awk -v a="$m_merge" -v b="$m_sort" 'BEGIN { printf "%.2f", a / b }')

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
echo
echo "## uritally-merge vs. sort"
echo
echo "- $reports reports of $uris URIs each, $bytes bytes, $(($(wc -l < "$dir/merged.out") - 6)) URIs merged"
echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores, load average $load before timing; commit $commit"
echo "- $runs runs after $warmup warmup each, page cache warm"
echo
echo "| command | median wall (s) | × sort |"
echo "| --- | ---: | ---: |"
echo "| \`uritally-merge\` | $(awk -v t="$m_merge" 'BEGIN { printf "%.3f", t }') | $ratio |"
echo "| \`LC_ALL=C sort\` | $(awk -v t="$m_sort" 'BEGIN { printf "%.3f", t }') | 1.00 |"
echo
if awk -v r="$ratio" 'BEGIN { exit !(r <= 0.5) }'; then
  echo "uritally-merge takes $ratio of the time of sort: within the bound of 0.5."
else
  echo "uritally-merge takes $ratio of the time of sort: NOT within the bound of 0.5."
fi
