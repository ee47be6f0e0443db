#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# Times the shapes of uritally-merge's report against summing the same
# report with the uritally-merge of another commit (main by default), side
# by side in one hyperfine run: one report of N distinct URIs, as uritally
# writes it for a log whose every line asks for a URI of its own, merged as
# it is, and reshaped by --format, --paths and --top. Prints a Markdown table.
#
#   bench/merge_shapes.sh [--uris 4000000] [--runs 5] [--warmup 1] [--base main]
#
# Environment (flags win over these):
#   BENCH_URIS, BENCH_RUNS, BENCH_WARMUP, BENCH_BASE   as the flags
#   BENCH_ROUNDS      rounds of hyperfine, every other one in reverse order (default 2)
#   BENCH_BUILD_DIR   build directory of this tree (default: <repo>/build-bench)
#   BENCH_DATA_DIR    where the report, the base's build and results go
#                     (default: <repo>/bench/data)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

uris=${BENCH_URIS:-4000000}
runs=${BENCH_RUNS:-5}
warmup=${BENCH_WARMUP:-1}
base=${BENCH_BASE:-main}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
data_dir=${BENCH_DATA_DIR:-$root/bench/data}

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($# > 0)); do
  case $1 in
    --uris) uris=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "merge_shapes.sh: unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

die() { echo "merge_shapes.sh: $*" >&2; exit 1; }
step() { echo "==> $*" >&2; }
for n in "$uris" "$runs"; do [[ $n =~ ^[1-9][0-9]*$ ]] || die "counts must be positive"; done
[[ $warmup =~ ^[0-9]+$ ]] || die "--warmup wants a count"
for tool in cmake ninja hyperfine jq git; do
  command -v "$tool" > /dev/null 2>&1 || die "missing $tool (scripts/deps.sh bench)"
done

# --- build -------------------------------------------------------------------
# build SOURCE DIR TARGETS...: a Release build of the targets, without tests.
build() {
  local source=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DURITALLY_BENCH=ON \
    -DURITALLY_TESTS=OFF -DURITALLY_SANITIZE=OFF -DURITALLY_FUZZ=OFF \
    > "$dir/merge-shapes-configure.log" 2>&1 ||
    { cat "$dir/merge-shapes-configure.log" >&2; die "configure of $source failed"; }
  ninja -C "$dir" "$@" > /dev/null || die "build of $source failed"
}
step "building this tree in $build_dir"
build "$root" "$build_dir" uritally uritally-merge gen_log
merge=$build_dir/uritally-merge

base_commit=$(git -C "$root" rev-parse --short "$base") || die "no commit $base"
base_dir=$data_dir/base-$base_commit
if [[ ! -x $base_dir/build/uritally-merge ]]; then
  step "building uritally-merge of $base ($base_commit) in $base_dir"
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git -C "$root" archive "$base_commit" | tar -x -C "$base_dir/src"
  build "$base_dir/src" "$base_dir/build" uritally-merge
fi
base_merge=$base_dir/build/uritally-merge

# --- data --------------------------------------------------------------------
report=$data_dir/distinct-$uris.report
if [[ ! -s $report ]]; then
  step "generating the report of $uris distinct URIs in $report"
  mkdir -p "$data_dir"
  log=$data_dir/distinct-$uris-seed1.log
  [[ -s $log ]] || "$build_dir/bench/gen_log" --lines "$uris" --all-distinct -o "$log" 2> /dev/null
  "$build_dir/uritally" -f "$log" -start_time 1 -end_time 4102444800 -time_position 3 \
    -uri_position 6 > "$report.tmp"
  mv "$report.tmp" "$report"
fi
cat "$report" > /dev/null  # into the page cache
distinct=$(($(wc -l < "$report") - 6))
# Both merges must accept what they are timed on, and agree on it.
cmp -s <("$base_merge" "$report" | tail -n +7) <("$merge" "$report" | tail -n +7) ||
  die "the merges of $base and of this tree differ"

# --- timing ------------------------------------------------------------------
q() { printf '%q' "$1"; }
shapes=("" "--format tsv" "--format csv" "--format json" "--format ndjson" "--paths"
  "--paths --format json" "--top 20 --format json" "--format html")
commands=(-n "$base_commit: uritally-merge" "$(q "$base_merge") $(q "$report")")
names=("$base_commit: uritally-merge")
for shape in "${shapes[@]}"; do
  names+=("uritally-merge${shape:+ $shape}")
  commands+=(-n "${names[-1]}" "$(q "$merge") $shape $(q "$report")")
done
# The machine may be shared: a load that rises or falls during the run
# would favour the commands timed first or last. So the commands are timed
# in rounds, every other one in the reverse order, and each figure is the
# median of all the rounds' runs.
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
rounds=${BENCH_ROUNDS:-2}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "BENCH_ROUNDS must be positive"
step "timing with hyperfine: $rounds rounds of $warmup warmup and $runs timed runs each"
results=()
for ((round = 0; round < rounds; ++round)); do
  order=("${commands[@]}")
  if ((round % 2 == 1)); then
    order=()
    for ((i = ${#commands[@]} - 3; i >= 0; i -= 3)); do order+=("${commands[@]:i:3}"); done
  fi
  results+=("$data_dir/merge-shapes-$uris-round$round.json")
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "${results[-1]}" --style basic \
    "${order[@]}" >&2
done

# median NAME FIELD: the median of FIELD (times, user, system) of NAME's runs
# in every round; for user and system, hyperfine keeps the mean of a round.
median() {
  jq -s -r --arg n "$1" --arg f "$2" '[.[].results[] | select(.command == $n) |
    if $f == "times" then .times[] else .[$f] end] | sort |
    if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end' \
    "${results[@]}"
}
# fastest NAME: NAME's fastest run in any round, the least disturbed by
# other work on the machine.
fastest() {
  jq -s -r --arg n "$1" '[.[].results[] | select(.command == $n) | .times[]] | min' "${results[@]}"
}
m_base=$(median "$base_commit: uritally-merge" times)
f_base=$(fastest "$base_commit: uritally-merge")
c_base=$(awk -v u="$(median "$base_commit: uritally-merge" user)" \
  -v s="$(median "$base_commit: uritally-merge" system)" 'BEGIN { print u + s }')
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
echo
echo "## uritally-merge's shapes vs. $base_commit's merge"
echo
echo "- one report of $distinct distinct URIs, $(wc -c < "$report") bytes"
echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores, load average $load before timing; commit $commit"
echo "- $rounds rounds (every other one in reverse order) of $runs runs after $warmup warmup each, page cache warm, output to /dev/null; medians"
echo
echo "| command | median wall (s) | × $base_commit's merge | fastest wall (s) | × | CPU, user + system (s) | × |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: |"
worst=0
for name in "${names[@]}"; do
  m=$(median "$name" times)
  c=$(awk -v u="$(median "$name" user)" -v s="$(median "$name" system)" 'BEGIN { print u + s }')
  ratio=$(awk -v a="$m" -v b="$m_base" 'BEGIN { printf "%.2f", a / b }')
  worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN { print (a > b ? a : b) }')
  f=$(fastest "$name")
  echo "| \`$name\` | $(awk -v t="$m" 'BEGIN { printf "%.3f", t }') | $ratio |" \
    "$(awk -v t="$f" 'BEGIN { printf "%.3f", t }') | $(awk -v a="$f" -v b="$f_base" 'BEGIN { printf "%.2f", a / b }') |" \
    "$(awk -v t="$c" 'BEGIN { printf "%.3f", t }') | $(awk -v a="$c" -v b="$c_base" 'BEGIN { printf "%.2f", a / b }') |"
done
echo
if awk -v r="$worst" 'BEGIN { exit !(r <= 1.2) }'; then
  echo "Every shape takes at most $worst × the wall time of $base_commit's merge: within the bound of 1.2."
else
  echo "The slowest shape takes $worst × the wall time of $base_commit's merge: NOT within the bound of 1.2."
fi
