#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times uritally against wc -l, the classic awk|sort|uniq pipeline and a gawk
# script doing the same windowed count, on one large generated access log,
# and prints a Markdown table of median wall times and peak memory. Then it
# times uritally against wc -l on logs of three shapes (few distinct URIs:
# the log above; many: the same size with a cache-busting query on 3% of the
# lines; all distinct: every line a new URI, the whole range counted) and
# prints a second table. In between, unless BENCH_STREAMS=0, it times the
# same log compressed (gzip, zstd) and through a pipe against the fastest
# way to merely decompress or read it, and prints a table of those. Last, it
# times uritally on logs whose lines cost more than their bytes (empty lines,
# empty lines ended by CRLF, 20-byte lines without the URI's field, 65-byte
# minimal lines all counted for one URI), each as a file and through a pipe
# against wc -l, and compressed against the decompressor alone, and prints a
# table of those.
#
#   bench/compare.sh [--size 1G] [--runs 5] [--warmup 1] [--seed 1] [--window 80]
#                    [--distinct-lines 4000000] [--lines-size 1G]
#                    [--only tools|shapes|lines|rotation]
#
# Environment (flags win over these):
#   BENCH_SIZE, BENCH_RUNS, BENCH_WARMUP, BENCH_SEED, BENCH_WINDOW,
#   BENCH_DISTINCT_LINES, BENCH_LINES_SIZE, BENCH_ONLY  as the flags
#   BENCH_BUILD_DIR   build directory (default: <repo>/build-bench)
#   BENCH_DATA_DIR    where logs and results go (default: <repo>/bench/data)
#   BENCH_IGNORE_FAILURE=1  time uritally even when it exits non-zero
#   BENCH_STREAMS=0   skip the streaming inputs (gzip, zstd, a pipe)
# --only tools: the tools and the streaming inputs; --only shapes: the shapes;
# --only lines: the line shapes; --only rotation: the log cut into a
# rotation of 8 parts, read in one run. The logs of the line shapes are --lines-size
# bytes each, but the gzip of empty lines, which holds four times as many.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

size=${BENCH_SIZE:-1G}
runs=${BENCH_RUNS:-5}
warmup=${BENCH_WARMUP:-1}
seed=${BENCH_SEED:-1}
window=${BENCH_WINDOW:-80}
build_dir=${BENCH_BUILD_DIR:-$root/build-bench}
data_dir=${BENCH_DATA_DIR:-$root/bench/data}
ignore_failure=${BENCH_IGNORE_FAILURE:-0}
streams=${BENCH_STREAMS:-1}
distinct_lines=${BENCH_DISTINCT_LINES:-4000000}
only=${BENCH_ONLY:-}
lines_size=${BENCH_LINES_SIZE:-1G}

usage() {
  sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
  exit "${1:-0}"
}

while (($# > 0)); do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --window) window=$2; shift 2 ;;
    --distinct-lines) distinct_lines=$2; shift 2 ;;
    --lines-size) lines_size=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h | --help) usage 0 ;;
    *) echo "compare.sh: unknown argument: $1" >&2; usage 2 >&2 ;;
  esac
done

die() { echo "compare.sh: $*" >&2; exit 1; }
step() { echo "==> $*" >&2; }

[[ $size =~ ^[0-9]+[KkMmGg]?$ ]] || die "--size wants BYTES with an optional K, M or G suffix"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive count"
[[ $warmup =~ ^[0-9]+$ ]] || die "--warmup wants a count"
[[ $seed =~ ^[0-9]+$ ]] || die "--seed wants a number"
[[ $distinct_lines =~ ^[1-9][0-9]*$ ]] || die "--distinct-lines wants a positive count"
[[ $lines_size =~ ^[0-9]+[KkMmGg]?$ ]] || die "--lines-size wants BYTES with an optional K, M or G suffix"
[[ -z $only || $only =~ ^(tools|shapes|lines|rotation)$ ]] ||
  die "--only wants tools, shapes, lines or rotation"
if ! [[ $window =~ ^[0-9]+$ ]] || ((window < 1 || window > 100)); then
  die "--window wants a percentage from 1 to 100"
fi

# --- tools -------------------------------------------------------------------
missing=()
need() {  # need COMMAND DEBIAN_PACKAGE
  command -v "$1" > /dev/null 2>&1 || missing+=("$2")
}
need cmake cmake
need ninja ninja-build
need hyperfine hyperfine
need gawk gawk
need jq jq
need /usr/bin/time time
need sort coreutils
if ((streams == 1)) || [[ -z $only || $only == lines ]]; then
  need igzip isal
  need zstd zstd
  need pigz pigz
fi
if ((${#missing[@]} > 0)); then
  step "installing ${missing[*]}"
  ((EUID == 0)) || die "missing ${missing[*]}; install them (apt-get install ${missing[*]})"
  apt-get install -y "${missing[@]}" > /dev/null 2>&1 ||
    { apt-get update > /dev/null && apt-get install -y "${missing[@]}" > /dev/null; } ||
    die "could not install ${missing[*]}"
fi

# --- build -------------------------------------------------------------------
step "building uritally and gen_log (Release) in $build_dir"
mkdir -p "$build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DURITALLY_BENCH=ON -DURITALLY_TESTS=OFF -DURITALLY_SANITIZE=OFF -DURITALLY_FUZZ=OFF \
  > "$build_dir/compare-configure.log" 2>&1 ||
  { cat "$build_dir/compare-configure.log" >&2; die "configure failed"; }
ninja -C "$build_dir" uritally gen_log > /dev/null || die "build failed"
uritally=$build_dir/uritally
gen_log=$build_dir/bench/gen_log

# --- data --------------------------------------------------------------------
mkdir -p "$data_dir"

# ensure_log LOG BYTES_EXPECTED GEN_LOG_ARGS...: generates LOG and LOG.meta
# (gen_log's summary) unless both are there.
ensure_log() {
  local log=$1 bytes_wanted=$2
  shift 2
  [[ -s $log && -s $log.meta ]] && return 0
  local avail
  avail=$(df --output=avail -B1 "$data_dir" | tail -n 1)
  ((avail > bytes_wanted + (1 << 30))) || die "not enough disk space in $data_dir for $log"
  step "generating $log"
  local start_gen
  start_gen=$(date +%s.%N)
  "$gen_log" "$@" -o "$log.tmp" 2> "$log.meta.tmp"
  mv "$log.meta.tmp" "$log.meta"
  mv "$log.tmp" "$log"
  step "generated in $(awk -v a="$start_gen" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
}

meta_value() { awk -v k="$1" '$1 == k { print $2 }' "${2:-$meta}"; }
# The line shapes need none of the generated access log.
if [[ $only != lines ]]; then
  log=$data_dir/access-$size-seed$seed.log
  meta=$log.meta
  ensure_log "$log" "$(numfmt --from=iec "${size^^}")" --size "$size" --seed "$seed"
  lines=$(meta_value lines)
  t_min=$(meta_value min)
  t_max=$(meta_value max)
  [[ -n $lines && -n $t_min && -n $t_max ]] || die "bad metadata in $meta; delete it to regenerate"
  file_bytes=$(stat -c %s "$log")
  trim=$(((t_max - t_min) * (100 - window) / 200))
  start_time=$((t_min + trim))
  end_time=$((t_max - trim))
fi

work=$(mktemp -d "$data_dir/compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

q() { printf '%q' "$1"; }
# Peak resident set size in KiB from a GNU time -v report.
max_rss() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
# median NAME [JSON]: hyperfine's median for the command named NAME.
median() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .median' "${2:-$results.json}"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
gbps() { awk -v s="$1" -v t="$2" 'BEGIN { printf "%.2f", s / t / 1e9 }'; }
secs() { awk -v t="$1" 'BEGIN { printf "%.3f", t }'; }
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)

# warm LOG: reads LOG into the page cache, with a warning when it may not fit.
warm() {
  local kib
  kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
  if (($(stat -c %s "$1") * 3 / 2048 > kib)); then
    echo "compare.sh: warning: $1 may not stay in the page cache" >&2
  fi
  cat "$1" > /dev/null
}

# --- uritally against the usual tools, on the log above ----------------------
compare_tools() {
  step "warming the page cache"
  warm "$log"

  # --- commands ----------------------------------------------------------------
  qlog=$(q "$log")
  cmd_uritally="$(q "$uritally") -f $qlog -start_time $start_time -end_time $end_time -time_position 3 -uri_position 6"
  cmd_wc="wc -l $qlog"
  cmd_pipe="LC_ALL=C awk '{print \$7}' $qlog | LC_ALL=C sort | LC_ALL=C uniq -c | LC_ALL=C sort -rn"
  cmd_gawk="LC_ALL=C gawk -v start=$start_time -v end=$end_time -f $(q "$here/window_count.awk") $qlog"

  results=$data_dir/compare-$size-seed$seed

  # One extra run of each under /usr/bin/time -v, which also saves the outputs
  # for a look at what each tool found. Every stage of the pipeline runs under
  # its own timer; they all live at once, so their sum is the pipeline's peak.
  step "measuring peak memory"
  status=0
  /usr/bin/time -v -o "$work/uritally" "$uritally" -f "$log" -start_time "$start_time" \
    -end_time "$end_time" -time_position 3 -uri_position 6 \
    > "$results.uritally.out" 2> "$work/uritally.err" || status=$?
  if ((status != 0)); then
    echo "compare.sh: uritally exited with status $status:" >&2
    head -n 5 "$work/uritally.err" >&2
    ((ignore_failure == 1)) || die "set BENCH_IGNORE_FAILURE=1 to time it anyway"
  fi
  rss_uritally=$(max_rss "$work/uritally")
  /usr/bin/time -v -o "$work/wc" wc -l "$log" > /dev/null
  rss_wc=$(max_rss "$work/wc")
  # shellcheck disable=SC2016  # $7 is awk's
  LC_ALL=C /usr/bin/time -v -o "$work/p1" awk '{print $7}' "$log" |
    LC_ALL=C /usr/bin/time -v -o "$work/p2" sort |
    LC_ALL=C /usr/bin/time -v -o "$work/p3" uniq -c |
    LC_ALL=C /usr/bin/time -v -o "$work/p4" sort -rn > "$results.pipeline.out"
  rss_stages=("$(max_rss "$work/p1")" "$(max_rss "$work/p2")" "$(max_rss "$work/p3")" "$(max_rss "$work/p4")")
  rss_pipe=$((rss_stages[0] + rss_stages[1] + rss_stages[2] + rss_stages[3]))
  rss_pipe_largest=$(printf '%s\n' "${rss_stages[@]}" | sort -n | tail -n 1)
  LC_ALL=C /usr/bin/time -v -o "$work/gawk" gawk -v start="$start_time" -v end="$end_time" \
    -f "$here/window_count.awk" "$log" > "$results.gawk.out"
  rss_gawk=$(max_rss "$work/gawk")

  # --- timing ------------------------------------------------------------------
  load=$(cut -d ' ' -f 1-3 /proc/loadavg)
  step "timing with hyperfine: $warmup warmup and $runs timed runs each"
  hyperfine_flags=(--warmup "$warmup" --runs "$runs" --export-json "$results.json" --style basic)
  ((ignore_failure == 1)) && hyperfine_flags+=(--ignore-failure)
  hyperfine "${hyperfine_flags[@]}" \
    -n uritally "$cmd_uritally" \
    -n wc "$cmd_wc" \
    -n pipeline "$cmd_pipe" \
    -n gawk "$cmd_gawk" >&2

  m_uritally=$(median uritally)
  m_wc=$(median wc)
  m_pipe=$(median pipeline)
  m_gawk=$(median gawk)

  # --- report ------------------------------------------------------------------
  echo
  echo "## uritally vs. the usual tools"
  echo
  echo "- file: \`$log\`, $file_bytes bytes ($(numfmt --to=iec-i --suffix=B "$file_bytes")), $lines lines, $((file_bytes / lines)) bytes a line"
  echo "- window: $start_time..$end_time, the middle $window% of the log's time range"
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores, load average $load before timing; commit $commit"
  echo "- $runs runs after $warmup warmup each, page cache warm"
  echo
  echo "| tool | median wall (s) | × uritally | GB/s | peak RSS (MiB) |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  echo "| uritally | $(secs "$m_uritally") | 1.00 ($(ratio "$m_uritally" "$m_wc") × wc -l) | $(gbps "$file_bytes" "$m_uritally") | $(mib "$rss_uritally") |"
  echo "| \`wc -l\` | $(secs "$m_wc") | $(ratio "$m_wc" "$m_uritally") | $(gbps "$file_bytes" "$m_wc") | $(mib "$rss_wc") |"
  echo "| \`awk '{print \$7}' \\| sort \\| uniq -c \\| sort -rn\` | $(secs "$m_pipe") | $(ratio "$m_pipe" "$m_uritally") | $(gbps "$file_bytes" "$m_pipe") | $(mib "$rss_pipe") (sum of 4 stages; largest $(mib "$rss_pipe_largest")) |"
  echo "| gawk windowed count | $(secs "$m_gawk") | $(ratio "$m_gawk" "$m_uritally") | $(gbps "$file_bytes" "$m_gawk") | $(mib "$rss_gawk") |"
  echo
  echo "uritally: $(gbps "$file_bytes" "$m_uritally") GB/s; $(ratio "$m_uritally" "$m_wc") × the time of \`wc -l\`."
  echo "The pipeline counts every line (no window, \"/\" and \"/favicon.ico\" kept); the others count the window only."
  echo "Outputs of the memory runs: $results.{uritally,pipeline,gawk}.out; hyperfine data: $results.json"
}

# --- uritally against wc -l on logs of three shapes --------------------------
# The shapes differ in how many distinct URIs the window holds: few (the log
# above: Zipf-skewed paths), many (the same with 3% of the lines made one of
# a kind by a query) and all distinct (every line a new URI of about 30
# bytes, the whole time range counted). Each shape is timed with wc -l on the
# same file in one hyperfine run; peak memory comes from one more run.

# shape_row NAME LOG WINDOW_PERCENT: times one shape and prints its row.
shape_row() {
  local name=$1 log=$2 pct=$3 slug=${1// /-}
  local m=$log.meta
  local lo hi trim start end
  lo=$(meta_value min "$m")
  hi=$(meta_value max "$m")
  [[ -n $lo && -n $hi ]] || die "bad metadata in $m; delete it to regenerate"
  trim=$(((hi - lo) * (100 - pct) / 200))
  start=$((lo + trim))
  end=$((hi - trim))
  step "shape $name: warming the page cache"
  warm "$log"
  local out=$data_dir/shape-$slug.uritally.out status=0
  /usr/bin/time -v -o "$work/shape-$slug" "$uritally" -f "$log" -start_time "$start" \
    -end_time "$end" -time_position 3 -uri_position 6 > "$out" 2> "$work/shape-$slug.err" ||
    status=$?
  if ((status != 0)); then
    head -n 5 "$work/shape-$slug.err" >&2
    die "uritally exited with status $status on $log"
  fi
  # The report: six lines of banner, then "URI count" lines.
  local counted distinct
  read -r distinct counted < <(awk 'NR > 6 { n++; s += $NF } END { printf "%d %d\n", n, s }' "$out")
  step "shape $name: timing with hyperfine"
  local json=$data_dir/compare-shape-$slug.json
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$json" --style basic \
    -n uritally "$(q "$uritally") -f $(q "$log") -start_time $start -end_time $end -time_position 3 -uri_position 6" \
    -n wc "wc -l $(q "$log")" >&2
  local mu mw bytes
  mu=$(median uritally "$json")
  mw=$(median wc "$json")
  bytes=$(stat -c %s "$log")
  echo "| $name | $(numfmt --to=iec-i --suffix=B --round=nearest --format=%.2f "$bytes"), $(meta_value lines "$m") lines | $pct% | $counted | $distinct | $(secs "$mw") | $(secs "$mu") | $(ratio "$mu" "$mw") | $(mib "$(max_rss "$work/shape-$slug")") |"
}

compare_shapes() {
  local many=$data_dir/access-many-$size-seed$seed.log
  local all=$data_dir/distinct-$distinct_lines-seed$seed.log
  ensure_log "$many" "$(numfmt --from=iec "${size^^}")" --size "$size" --seed "$seed" --unique-pct 3
  ensure_log "$all" $((distinct_lines * 240)) --lines "$distinct_lines" --seed "$seed" --all-distinct
  local rows
  rows=$(
    shape_row few "$log" "$window"
    shape_row many "$many" "$window"
    shape_row "all distinct" "$all" 100
  )
  echo
  echo "## uritally vs. wc -l, by the number of distinct URIs"
  echo
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores; commit $commit; $runs runs after $warmup warmup each, page cache warm"
  echo
  echo "| shape | log | window | counted requests | distinct URIs | \`wc -l\` (s) | uritally (s) | × wc -l | peak RSS (MiB) |"
  echo "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  echo "$rows"
}

# --- streaming inputs ----------------------------------------------------------
# The same log compressed with gzip -6 (as logrotate leaves it) and zstd -3,
# and piped in: each against the fastest way to merely decompress or read
# it, in one hyperfine run, with the targets beside the ratios.
stream_rows() {
  local gz=$log.gz zst=$log.zst
  if [[ ! -s $gz ]]; then
    step "compressing $gz (gzip -6)"
    pigz -6 -c "$log" > "$gz.tmp" && mv "$gz.tmp" "$gz"
  fi
  if [[ ! -s $zst ]]; then
    step "compressing $zst (zstd -3)"
    zstd -q -3 -c "$log" > "$zst.tmp" && mv "$zst.tmp" "$zst"
  fi
  local args="-start_time $start_time -end_time $end_time -time_position 3 -uri_position 6"
  local u
  u=$(q "$uritally")
  step "measuring peak memory of the streaming inputs"
  /usr/bin/time -v -o "$work/s_gz" "$uritally" -f "$gz" $args > "$work/s_gz.out"
  /usr/bin/time -v -o "$work/s_zst" "$uritally" -f "$zst" $args > "$work/s_zst.out"
  cat "$log" | /usr/bin/time -v -o "$work/s_pipe" "$uritally" -f - $args > "$work/s_pipe.out"
  for f in s_gz s_zst s_pipe; do
    cmp -s <(tail -n +6 "$work/$f.out") <(tail -n +6 "$results.uritally.out") ||
      die "$f: the report differs from the plain file's"
  done
  step "timing the streaming inputs with hyperfine"
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$results.streams.json" --style basic \
    -n gz "$u -f $(q "$gz") $args" \
    -n igzip "igzip -dc $(q "$gz") > /dev/null" \
    -n pipe "cat $qlog | $u -f - $args" \
    -n cat_wc "cat $qlog | wc -l" \
    -n zst "$u -f $(q "$zst") $args" \
    -n zstd "zstd -dc $(q "$zst") > /dev/null" >&2
  local sm
  sm() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .median' "$results.streams.json"; }
  local gz_t igzip_t pipe_t wc_t zst_t zstd_t
  gz_t=$(sm gz) igzip_t=$(sm igzip) pipe_t=$(sm pipe) wc_t=$(sm cat_wc) zst_t=$(sm zst) zstd_t=$(sm zstd)
  local plain_mib
  plain_mib=$(mib "$rss_uritally")
  echo
  echo "## Streaming inputs"
  echo
  echo "- \`$(basename "$gz")\`: $(stat -c %s "$gz") bytes (gzip -6); \`$(basename "$zst")\`: $(stat -c %s "$zst") bytes (zstd -3)"
  echo "- peak RSS of the plain file's run: $plain_mib MiB"
  echo
  echo "| input | uritally (s) | baseline | baseline (s) | ratio | target | peak RSS (MiB) | over plain (MiB) |"
  echo "| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: |"
  local row
  row() {  # row NAME URITALLY_T BASELINE BASELINE_T TARGET RSS_FILE
    local rss
    rss=$(max_rss "$work/$6")
    echo "| $1 | $(secs "$2") | $3 | $(secs "$4") | $(ratio "$2" "$4") | ≤ $5 | $(mib "$rss") | $(mib $((rss - rss_uritally))) |"
  }
  row "\`-f log.gz\`" "$gz_t" "\`igzip -dc log.gz > /dev/null\`" "$igzip_t" 1.15 s_gz
  row "\`cat log \\| uritally -f -\`" "$pipe_t" "\`cat log \\| wc -l\`" "$wc_t" 1.4 s_pipe
  row "\`-f log.zst\`" "$zst_t" "\`zstd -dc log.zst > /dev/null\`" "$zstd_t" 1.2 s_zst
  echo
  echo "Targets: ratio as shown; peak RSS at most 64 MiB over the plain file's. Hyperfine data: $results.streams.json"
}
# --- the cost of a line ----------------------------------------------------------
# Logs of one line repeated, written by yes(1): empty lines, empty lines
# ended by CRLF, lines that lack the URI's field (both with the combined
# format's positions) and minimal lines ($remote_addr [$time_local]
# "$request" $status) all counted, for one URI. Each is timed as a file and
# through a pipe against wc -l, and compressed with gzip -6 and zstd -3
# against the decompressor alone, each pair in one hyperfine run. The empty
# lines' gzip holds four times as many lines as the file.

readonly minimal_line='10.0.0.1 [14/Nov/2023:22:13:20 +0000] "GET /api/it HTTP/1.1" 200'

# line_log NAME LINE COUNT: writes COUNT copies of LINE, each ended by a line
# feed, to the data directory unless there already, and prints the path.
line_log() {
  local path=$data_dir/lines-$1-$3.log
  if [[ ! -s $path ]]; then
    step "generating $path"
    # yes(1) dies of SIGPIPE once head has its lines: not a failure.
    head -n "$3" < <(yes -- "$2") > "$path.tmp" && mv "$path.tmp" "$path"
  fi
  echo "$path"
}

# compressed LOG FORMAT: the log compressed with gzip -6 or zstd -3, made
# once and kept beside it, reading its lines from stdin when LOG is absent.
compressed() {
  local out=$1.$2
  if [[ ! -s $out ]]; then
    step "compressing $out"
    case $2 in
      gz) pigz -6 -c > "$out.tmp" ;;
      zst) zstd -q -3 -c > "$out.tmp" ;;
    esac < "$1" && mv "$out.tmp" "$out"
  fi
  echo "$out"
}

# line_row SHAPE LINES INPUT ARGS [RSS_KIB]: times uritally on one input of a
# shape in one hyperfine run with its baseline and prints the row, with the
# peak RSS when given. INPUT is file, pipe, gz or zst; the log or its
# compressed form is in $row_log.
line_row() {
  local shape=$1 lines=$2 input=$3 args=$4 rss=${5:-} u base_cmd base_name cmd json
  u=$(q "$uritally")
  case $input in
    file) cmd="$u -f $(q "$row_log") $args" base_cmd="wc -l $(q "$row_log")" base_name="\`wc -l\`" ;;
    pipe) cmd="cat $(q "$row_log") | $u -f - $args" base_cmd="cat $(q "$row_log") | wc -l" base_name="\`cat \| wc -l\`" ;;
    gz) cmd="$u -f $(q "$row_log") $args" base_cmd="igzip -dc $(q "$row_log") > /dev/null" base_name="\`igzip -dc\`" ;;
    zst) cmd="$u -f $(q "$row_log") $args" base_cmd="zstd -dc $(q "$row_log") > /dev/null" base_name="\`zstd -dc\`" ;;
  esac
  json=$data_dir/compare-lines-${shape// /-}-$input.json
  step "line shape $shape, $input: timing with hyperfine"
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$json" --style basic \
    -n uritally "$cmd" -n baseline "$base_cmd" >&2
  local mu mb
  mu=$(median uritally "$json")
  mb=$(median baseline "$json")
  echo "| $shape | $input | $lines | $base_name | $(secs "$mb") | $(secs "$mu") | $(ratio "$mu" "$mb") | ${rss:+$(mib "$rss")} |"
}

# new_uri_log COUNT: writes COUNT combined lines of about 115 bytes, each
# with a URI of its own and the same timestamp, to the data directory unless
# there already, and prints the path.
new_uri_log() {
  local path=$data_dir/lines-new-uri-$1.log
  if [[ ! -s $path ]]; then
    step "generating $path"
    awk -v n="$1" 'BEGIN {
      for (i = 0; i < n; i++)
        printf "10.0.%d.%d - - [14/Nov/2023:22:13:20 +0000] \"GET /api/items/%d?sid=%08x HTTP/1.1\" 200 512 \"-\" \"curl/8.5\"\n",
          i % 250, i % 199, i, (i * 2654435761) % 4294967296
    }' > "$path.tmp" && mv "$path.tmp" "$path"
  fi
  echo "$path"
}

compare_lines() {
  local bytes
  bytes=$(numfmt --from=iec "${lines_size^^}")
  local combined="-start_time 1 -end_time 2000000000 -time_position 3 -uri_position 6"
  local minimal="-start_time 1700000000 -end_time 1700000000 -time_position 1 -uri_position 4"
  local rows="" shape line count args log fmt
  while IFS='|' read -r shape line count args; do
    log=$(line_log "${shape// /-}" "$line" "$count")
    warm "$log"
    # Every line must be accounted for: the minimal ones in the report,
    # the others in the note on short lines or not at all.
    local out
    out=$(/usr/bin/time -v -o "$work/line-rss" "$uritally" -f "$log" $args 2>&1) ||
      die "uritally failed on $log"
    if [[ $shape == minimal* ]]; then
      [[ $(awk 'NR > 6 && NF == 2 { print $2 }' <<< "$out") == "$count" ]] ||
        die "uritally did not count all $count lines of $log"
    fi
    row_log=$log
    rows+=$(line_row "$shape" "$count" file "$args" "$(max_rss "$work/line-rss")")$'\n'
    rows+=$(line_row "$shape" "$count" pipe "$args")$'\n'
    for fmt in gz zst; do
      if [[ $shape == "empty lines" && $fmt == gz ]]; then
        # Four times the lines in one small gzip: what a cron job may be
        # handed.
        local big=$data_dir/lines-empty-$((count * 4)).log.gz
        if [[ ! -s $big ]]; then
          step "compressing $big"
          head -n $((count * 4)) < <(yes '') | pigz -6 -c > "$big.tmp" && mv "$big.tmp" "$big"
        fi
        row_log=$big
        rows+=$(line_row "$shape" $((count * 4)) gz "$args")$'\n'
        continue
      fi
      row_log=$(compressed "$log" "$fmt")
      rows+=$(line_row "$shape" "$count" "$fmt" "$args")$'\n'
    done
  done <<< "empty lines||$bytes|$combined
empty CRLF lines|"$'\r'"|$((bytes / 2))|$combined
short lines|10.0.0.1 - - x /a b|$((bytes / 20))|$combined
minimal lines|$minimal_line|$((bytes / 65))|$minimal"
  # Every URI new: the tally's inserts and the ranking of millions of equal
  # counts by their bytes. The report must list every line once.
  local new_uris=4000000
  log=$(new_uri_log "$new_uris")
  warm "$log"
  /usr/bin/time -v -o "$work/line-rss" "$uritally" -f "$log" $combined > "$work/new-uri.out" ||
    die "uritally failed on $log"
  [[ $(awk 'NR > 6 && $NF == 1 { n++ } END { print n + 0 }' "$work/new-uri.out") == "$new_uris" &&
    $(wc -l < "$work/new-uri.out") == $((new_uris + 6)) ]] ||
    die "uritally did not list each of the $new_uris URIs of $log once"
  row_log=$log
  rows+=$(line_row "every URI new" "$new_uris" file "$combined" "$(max_rss "$work/line-rss")")$'\n'
  echo
  echo "## The cost of a line"
  echo
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores; commit $commit; $runs runs after $warmup warmup each, page cache warm"
  echo "- short lines: \`10.0.0.1 - - x /a b\` (20 bytes), without the URI's field; minimal lines: \`$minimal_line\` (65 bytes), all counted; every URI new: combined lines of about 115 bytes, each asking for \`/api/items/N?sid=HEX\`, all counted"
  echo "- peak RSS of uritally on the plain file"
  echo
  echo "| shape | input | lines | baseline | baseline (s) | uritally (s) | ratio | peak RSS (MiB) |"
  echo "| --- | --- | ---: | --- | ---: | ---: | ---: | ---: |"
  printf '%s' "$rows"
}

# --- a rotation of logs in one run -------------------------------------------
# The log above cut at line boundaries into 8 parts, as logrotate with
# delaycompress leaves them: part 1 plain, parts 2-8 compressed with gzip -6
# (then, in a second set, zstd -3). uritally reads all 8 in one run; the
# baseline is one thread merely decompressing the compressed parts in
# sequence, the floor under every route through one stream. The CPU time
# (user + sys) is set against what the work costs when done apart: the
# decompressor's on the compressed parts plus uritally's on the log as one
# plain file. Each set is timed in one hyperfine run, at every core and on
# one (taskset -c 0).

# rotation_parts: cuts the log into the parts, once, and prints the stem of
# their names (STEM.1 plain, STEM.2.gz ... STEM.8.gz and .zst).
rotation_parts() {
  local stem=$data_dir/rotation-$size-seed$seed i
  if [[ ! -s $stem.8.zst ]]; then
    step "cutting $log into 8 parts"
    (cd "$work" && split -n l/8 -d -a 1 "$log" part.)
    mv "$work/part.0" "$stem.1"
    for i in 2 3 4 5 6 7 8; do
      pigz -6 -c "$work/part.$((i - 1))" > "$stem.$i.gz"
      zstd -q -3 -c "$work/part.$((i - 1))" > "$stem.$i.zst"
      rm "$work/part.$((i - 1))"
    done
  fi
  echo "$stem"
}

# user + sys, in seconds, of the command named NAME in a hyperfine JSON.
cpu_time() { jq -r --arg n "$1" '.results[] | select(.command == $n) | .user + .system' "$2"; }

compare_rotation() {
  local stem args u parts_gz="" parts_zst="" i
  stem=$(rotation_parts)
  args="-start_time $start_time -end_time $end_time -time_position 3 -uri_position 6"
  u=$(q "$uritally")
  for i in 2 3 4 5 6 7 8; do
    parts_gz+=" $(q "$stem.$i.gz")"
    parts_zst+=" $(q "$stem.$i.zst")"
  done
  local p1
  p1=$(q "$stem.1")
  warm "$log"
  cat "$stem".* > /dev/null
  # The rotation's report is the whole log's.
  local whole
  whole=$("$uritally" -f "$log" $args | tail -n +6)
  for f in gz zst; do
    local list=parts_$f
    # shellcheck disable=SC2086  # the parts' names are quoted by q
    [[ $(eval "$u $args -f $p1 ${!list}" | tail -n +6) == "$whole" ]] ||
      die "the rotation's report ($f) differs from the whole log's"
  done
  step "timing the rotation with hyperfine"
  local json=$data_dir/compare-rotation-$size-seed$seed.json
  hyperfine --warmup "$warmup" --runs "$runs" --export-json "$json" --style basic \
    -n rot_gz "$u $args -f $p1$parts_gz" \
    -n rot_gz_1 "taskset -c 0 $u $args -f $p1$parts_gz" \
    -n igzip "igzip -dc$parts_gz > /dev/null" \
    -n zcat "zcat -f $p1$parts_gz | $u $args -f -" \
    -n plain "$u $args -f $(q "$log")" \
    -n plain_1 "taskset -c 0 $u $args -f $(q "$log")" \
    -n rot_zst "$u $args -f $p1$parts_zst" \
    -n rot_zst_1 "taskset -c 0 $u $args -f $p1$parts_zst" \
    -n zstd "zstd -dc$parts_zst > /dev/null" >&2
  local m_igzip m_zstd c_apart_gz c_apart_zst
  m_igzip=$(median igzip "$json")
  m_zstd=$(median zstd "$json")
  c_apart_gz=$(awk -v a="$(cpu_time igzip "$json")" -v b="$(cpu_time plain "$json")" 'BEGIN { print a + b }')
  c_apart_zst=$(awk -v a="$(cpu_time zstd "$json")" -v b="$(cpu_time plain "$json")" 'BEGIN { print a + b }')
  local row
  row() {  # row NAME LABEL BASELINE_T CPU_APART
    local m c
    m=$(median "$1" "$json")
    c=$(cpu_time "$1" "$json")
    echo "| $2 | $(secs "$m") | $(ratio "$m" "$3") | $(secs "$c") | ${4:+$(ratio "$c" "$4")} |"
  }
  echo
  echo "## A rotation of logs in one run"
  echo
  echo "- machine: ${cpu:-unknown CPU}, $(nproc) cores; commit $commit; $runs runs after $warmup warmup each, page cache warm"
  echo "- the log above cut into 8 parts at line boundaries: part 1 plain ($(stat -c %s "$stem.1") bytes), parts 2-8 gzip -6 ($(cat "$stem".*.gz | wc -c) bytes) or zstd -3 ($(cat "$stem".*.zst | wc -c) bytes)"
  echo "- CPU: user + sys, mean; \"× apart\" sets it against the decompressor's on parts 2-8 plus uritally's on the log as one plain file ($(secs "$c_apart_gz") s gzip, $(secs "$c_apart_zst") s zstd)"
  echo
  echo "| command | wall (s) | × decompressor | CPU (s) | × apart |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  row igzip "\`igzip -dc p2.gz … p8.gz > /dev/null\`" "$m_igzip"
  row rot_gz "\`uritally -f p1 p2.gz … p8.gz\`" "$m_igzip" "$c_apart_gz"
  row rot_gz_1 "\`taskset -c 0 uritally -f p1 p2.gz … p8.gz\`" "$m_igzip" "$c_apart_gz"
  row zcat "\`zcat -f p1 p2.gz … p8.gz \\| uritally -f -\`" "$m_igzip" "$c_apart_gz"
  row plain "\`uritally -f log\` (the whole log, plain)" "$m_igzip"
  row plain_1 "\`taskset -c 0 uritally -f log\`" "$m_igzip"
  row zstd "\`zstd -dc p2.zst … p8.zst > /dev/null\`" "$m_zstd"
  row rot_zst "\`uritally -f p1 p2.zst … p8.zst\`" "$m_zstd" "$c_apart_zst"
  row rot_zst_1 "\`taskset -c 0 uritally -f p1 p2.zst … p8.zst\`" "$m_zstd" "$c_apart_zst"
  echo
  echo "Targets: wall ≤ 0.9 × the decompressor (gzip and zstd); CPU ≤ 1.15 × apart. Hyperfine data: $json"
}

if [[ -z $only || $only == tools ]]; then
  compare_tools
  ((streams == 0)) || stream_rows
fi
[[ -z $only || $only == shapes ]] && compare_shapes
[[ -z $only || $only == lines ]] && compare_lines
[[ -z $only || $only == rotation ]] && compare_rotation
exit 0
