#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# uritally-daily on rotations made by logrotate itself, run at each simulated
# midnight under faketime, while a writer appends the lines of four days and
# sets each log's time as a server would. The service's command runs with the
# settings of /etc/default/uritally in its environment; every report it
# keeps must equal one run of uritally over the same lines as one plain log,
# and every day it cannot hold whole must leave no file, status 1 and one
# line saying what is missing.
#   tests/daily_test.sh UNITS_DIR DAILY URITALLY URITALLY_MERGE
# UNITS_DIR holds uritally-daily.service, whose ExecStart (/usr/bin/uritally-daily)
# stands for DAILY. Prints "ok" at the end.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 UNITS_DIR DAILY URITALLY URITALLY_MERGE" >&2; exit 2; }
units=$(realpath "$1")
daily=$(realpath "$2")
scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
export TZ=UTC LC_ALL=C.UTF-8

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in logrotate faketime; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh test)"
done
# The programs by name, as installed.
mkdir "$scratch/bin"
ln -s "$(realpath "$3")" "$scratch/bin/uritally"
ln -s "$(realpath "$4")" "$scratch/bin/uritally-merge"
export PATH="$scratch/bin:$PATH"

grep -qx 'ExecStart=/usr/bin/uritally-daily' "$units/uritally-daily.service" ||
  fail "the service does not run /usr/bin/uritally-daily"
grep -qx 'EnvironmentFile=-/etc/default/uritally' "$units/uritally-daily.service" ||
  fail "the service does not read /etc/default/uritally"

day=2026-12-17
start=$(date -d "$day 00:00:00" +%s)
end=$(date -d "$day 23:59:59" +%s)

# simulate DIR CONF [KEY=VALUE...]: four days of lines (from 2026-12-14
# 12:00 to 2026-12-18 06:00 unless from=/to= say otherwise) written into
# DIR/log, logrotate run with CONF (its @LOG@ the logs' folder) at 00:05 of
# every day from the 15th to the 18th. sites="a b" names the logs (default
# access.log); quiet=A-B leaves out the lines of that span; host=1 puts a
# $host before each line. DIR/all.log holds every line.
simulate() {
  local dir=$1 conf=$2
  shift 2
  mkdir -p "$dir/log"
  printf '%s\n' "${conf//@LOG@/$dir/log}" >"$dir/logrotate.conf"
  /usr/bin/python3 - "$dir" "$@" <<'PY'
import os, random, subprocess, sys, time
folder = sys.argv[1]
opts = dict(a.split("=", 1) for a in sys.argv[2:])
day = 86400
t0 = int(opts.get("from", 1797249600))  # 2026-12-14 12:00 UTC
t1 = int(opts.get("to", 1797573600))    # 2026-12-18 06:00 UTC
sites = opts.get("sites", "access.log").split()
quiet = [tuple(map(int, q.split("-"))) for q in opts.get("quiet", "").split()]
rotations = [1797292800 + 300 + k * day for k in range(4)]  # 15th-18th, 00:05
random.seed(t0 ^ t1 ^ len(sites))
events = []
for site in sites:
    t = t0
    while t < t1:
        t += random.randrange(1, 240)
        if t < t1 and not any(a <= t < b for a, b in quiet):
            events.append((t, site))
# The day's edges: a line at its first and last second.
for t in (1797465600, 1797551999):
    if t0 <= t < t1 and not any(a <= t < b for a, b in quiet):
        events.append((t, sites[0]))
events.sort()

def line(t, site):
    uri = "/" if t % 20 == 0 else f"/p/{int((t * 7919 % 1000) ** 3 / 1e9 * 40)}?s={site}"
    stamp = time.strftime("[%d/%b/%Y:%H:%M:%S +0000]", time.gmtime(t))
    host = site + " " if opts.get("host") else ""
    return f'{host}198.51.100.{t % 250} - - {stamp} "GET {uri} HTTP/1.1" 200 {t % 999} "-" "curl/8"\n'

log = os.path.join(folder, "log")
with open(os.path.join(folder, "all.log"), "w") as joined:
    joined.writelines(line(t, s) for t, s in events)
i = 0
def write_until(limit):
    global i
    while i < len(events) and events[i][0] < limit:
        t, site = events[i]
        path = os.path.join(log, site)
        with open(path, "a") as f:
            f.write(line(t, site))
        os.utime(path, (t, t))
        i += 1
for r in rotations:
    write_until(r)
    if r > t1:
        break
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(r))
    # NO_FAKE_STAT: the files' own times stay true, as logrotate keeps them.
    subprocess.run(["env", "NO_FAKE_STAT=1", "faketime", stamp, "logrotate", "-s", os.path.join(folder, "state"), "-f",
                    os.path.join(folder, "logrotate.conf")], check=True)
    # The server opens its log anew (logrotate made it with `create`, or
    # truncated it with copytruncate) at the rotation.
    for site in sites:
        path = os.path.join(log, site)
        open(path, "a").close()
        os.utime(path, (r, r))
write_until(t1)
PY
}

# A logrotate rule as Debian's nginx package writes it (the owner left as it is,
# so that any user can run the test), with OPTIONS added; FILES the logs (access.log).
rule() {
  printf '@LOG@/%s {\n  daily\n  missingok\n  rotate 14\n  notifempty\n  create 0640\n%s\n}\n' \
    "${2:-access.log}" "$1"
}

# run_daily DIR [SETTING...]: the service's command, its settings those of
# /etc/default/uritally (the logs in DIR/log, the reports in DIR/reports),
# for $day; its status, standard error in DIR/err.
run_daily() {
  local dir=$1
  shift
  local status=0
  # Every setting given, so that a settings file of this machine changes nothing.
  env URITALLY_LOGS="$dir/log" URITALLY_REPORTS="$dir/reports" URITALLY_DAY=$day \
    URITALLY_PATTERN='access.log*' URITALLY_POSITIONS='3 6' "$@" "$daily" 2>"$dir/err" ||
    status=$?
  return "$status"
}

# expect_whole WHAT DIR [SETTING...]: the day's report equals one run over
# all.log, and nothing else is left in the reports' folder.
expect_whole() {
  local what=$1 dir=$2
  shift 2
  local positions=(3 6) s
  for s in "$@"; do
    case $s in URITALLY_POSITIONS=*) read -ra positions <<<"${s#*=}" ;; esac
  done
  run_daily "$dir" "$@" || fail "$what: status $?: $(cat "$dir/err")"
  [ "$(ls -A "$dir/reports")" = "$day.txt" ] || fail "$what: left $(ls -A "$dir/reports")"
  uritally -start_time "$start" -end_time "$end" -time_position "${positions[0]}" \
    -uri_position "${positions[1]}" -f "$dir/all.log" 2>/dev/null | tail -n +7 >"$dir/expected"
  [ "$(wc -l <"$dir/expected")" -gt 20 ] || fail "$what: the day holds too little"
  head -n 5 "$dir/reports/$day.txt" | grep -qx '邮箱：tamsorel@uritally.org' || fail "$what: no banner"
  tail -n +7 "$dir/reports/$day.txt" | cmp -s - "$dir/expected" ||
    fail "$what: the report differs from one run over the day's lines"
}

# expect_refused WHAT DIR MESSAGE [SETTING...]: status 1, no report, and the
# one line MESSAGE on standard error (after any notes).
expect_refused() {
  local what=$1 dir=$2 message=$3
  shift 3
  local status=0
  run_daily "$dir" "$@" || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status, not 1: $(cat "$dir/err")"
  [ "$(tail -n 1 "$dir/err")" = "$message" ] || fail "$what: said $(cat "$dir/err")"
  [ -z "$(ls -A "$dir/reports" 2>/dev/null)" ] || fail "$what: left $(ls -A "$dir/reports")"
}

echo "== ordinary rotations: gzip, zstd, xz, bzip2, lz4, with and without delaycompress"
for compressor in gzip zstd xz bzip2 lz4; do
  for delay in 0 1; do
    dir="$scratch/$compressor-$delay"
    opts="  compress"$'\n'"  compresscmd /usr/bin/$compressor"
    case $compressor in
      gzip) ext=.gz ;; zstd) ext=.zst ;; xz) ext=.xz ;; bzip2) ext=.bz2 ;; lz4) ext=.lz4 ;;
    esac
    opts+=$'\n'"  compressext $ext"
    [ "$compressor" = lz4 ] && opts+=$'\n'"  compressoptions -q"
    [ "$delay" -eq 1 ] && opts+=$'\n'"  delaycompress"
    simulate "$dir" "$(rule "$opts")"
    [ -f "$dir/log/access.log.2$ext" ] || fail "$compressor: logrotate compressed nothing"
    expect_whole "$compressor, delaycompress $delay" "$dir"
  done
done
# The reports and their folder are private to the service's user and group.
[ "$(stat -c %a "$scratch/gzip-0/reports")" = 750 ] || fail "the reports' folder is not 0750"
[ "$(stat -c %a "$scratch/gzip-0/reports/$day.txt")" = 640 ] || fail "the report is not 0640"

echo "== dateext, copytruncate, and a quiet night with two files kept"
dir="$scratch/dateext"
simulate "$dir" "$(rule "  compress"$'\n'"  delaycompress"$'\n'"  dateext")"
[ -f "$dir/log/access.log-20261216.gz" ] || fail "dateext: no access.log-20261216.gz"
expect_whole "dateext" "$dir"
dir="$scratch/copytruncate"
simulate "$dir" "$(rule "  compress"$'\n'"  copytruncate")"
expect_whole "copytruncate" "$dir"
# No request from 22:00 to 03:00 around both midnights: the day's first and
# last lines are hours from its edges, and the logs' times tell that it is whole.
dir="$scratch/quiet"
simulate "$dir" "$(rule "  rotate 2"$'\n'"  compress")" \
  quiet="1797372000-1797390000 1797458400-1797476400 1797544800-1797562800"
expect_whole "a quiet night, rotate 2" "$dir"

# first_of / last_of: the first and last line of standard input that the
# count looks at ("/" is left out before its timestamp is read).
first_of() { awk '!/"GET \/ HTTP/ && !n { print; n = 1 }'; }
last_of() { grep -v '"GET / HTTP' | tail -n 1; }
# stamp_of LINE: its timestamp as the log writes it; instant_of LINE: in Unix seconds.
stamp_of() { sed 's/.*\(\[[^]]*\]\).*/\1/' <<<"$1"; }
instant_of() {
  date -d "$(sed 's/.*\[\([^]]*\) +0000\].*/\1/; s#/# #g; s#:# #' <<<"$1") UTC" +%s
}

echo "== logs that do not hold the whole day"
dir="$scratch/olddir"
simulate "$dir" "$(rule "  compress"$'\n'"  delaycompress"$'\n'"  olddir old"$'\n'"  createolddir 0750")"
expect_refused "olddir, the current log alone" "$dir" \
  "uritally-daily：$day 没有一行在所读的日志中（其中最早的一行为 $(stamp_of "$(first_of <"$dir/log/access.log")")，最晚的一行为 $(stamp_of "$(last_of <"$dir/log/access.log")")），不写报告"
# Both folders of the rotation.
expect_whole "olddir, both folders" "$dir" URITALLY_LOGS="$dir/log:$dir/log/old"

# The file that held the day's first five minutes is gone.
dir="$scratch/rotate1"
simulate "$dir" "$(rule "  rotate 1")"
first=$(first_of <"$dir/log/access.log.1")
expect_refused "rotate 1" "$dir" \
  "uritally-daily：$day 00:00:00 至 $(date -d @$(($(instant_of "$first") - 1)) +%T) 可能不在所读的日志中（access.log 的日志最早的一行为 $(stamp_of "$first")，且没有在当天之前写完的日志），不写报告"

# The README's way to make a failed day again, once its logs are gone.
dir="$scratch/gone"
simulate "$dir" "$(rule "  rotate 1"$'\n'"  compress")"
expect_refused "a day whose logs are gone" "$dir" \
  "uritally-daily：2026-12-10 没有一行在所读的日志中（其中最早的一行为 $(stamp_of "$(gzip -dc "$dir/log/access.log.1.gz" | first_of)")，最晚的一行为 $(stamp_of "$(last_of <"$dir/all.log")")），不写报告" \
  URITALLY_DAY=2026-12-10

# The day not over in the logs: nothing written since it ended (its last
# hour and the rotation not come yet).
dir="$scratch/unfinished"
simulate "$dir" "$(rule "  compress")" to=1797548400
last=$(last_of <"$dir/log/access.log")
expect_refused "a day not over" "$dir" \
  "uritally-daily：$day $(date -d @$(($(instant_of "$last") + 1)) +%T) 至 23:59:59 可能不在所读的日志中（access.log 的日志最晚的一行为 $(stamp_of "$last")，且当天结束后没有写过日志），不写报告"

echo "== a symlinked folder, and logs that are symlinks older than the day"
dir="$scratch/links"
simulate "$dir" "$(rule "  compress"$'\n'"  delaycompress")"
mkdir "$dir/linked"
for f in "$dir"/log/*; do
  ln -s "$f" "$dir/linked/${f##*/}"
  touch -h -d '2026-01-01' "$dir/linked/${f##*/}"
done
ln -s linked "$dir/folder"
expect_whole "a symlinked folder of symlinks" "$dir" URITALLY_LOGS="$dir/folder"

echo "== per-site logs with \$host first, one report for all the sites"
dir="$scratch/sites"
simulate "$dir" "$(rule "  compress"$'\n'"  delaycompress" '*.log')" \
  sites="a.example.access.log b.example.access.log" host=1
expect_whole "two sites" "$dir" URITALLY_PATTERN='*.access.log*' URITALLY_POSITIONS="4 7"
# One site whose start is lost refuses the day, though the other holds it.
rm "$dir"/log/b.example.access.log.[2-9]*
first=$(first_of <"$dir/log/b.example.access.log.1")
rm -r "$dir/reports"
expect_refused "two sites, one cut" "$dir" \
  "uritally-daily：$day 00:00:00 至 $(date -d @$(($(instant_of "$first") - 1)) +%T) 可能不在所读的日志中（b.example.access.log 的日志最早的一行为 $(stamp_of "$first")，且没有在当天之前写完的日志），不写报告" \
  URITALLY_PATTERN='*.access.log*' URITALLY_POSITIONS="4 7"

echo "== odd rotations: a matching folder, a plain log beside its gzip twin, lzip"
dir="$scratch/odd"
cp -a "$scratch/gzip-1" "$dir"
rm -r "$dir/reports"
mkdir "$dir/log/access.log.old"
gzip -k "$dir/log/access.log.1"
touch -r "$dir/log/access.log.1" "$dir/log/access.log.1.gz"
# A rotation stopped while compressing: the plain log, and the first part of
# its gzip form.
gzip -dc "$dir/log/access.log.2.gz" >"$dir/log/access.log.2"
head -c 3000 "$dir/log/access.log.2.gz" >"$dir/cut" && mv "$dir/cut" "$dir/log/access.log.2.gz"
touch -r "$dir/log/access.log.1" "$dir/log/access.log.2" "$dir/log/access.log.2.gz"
expect_whole "a folder and two twins" "$dir"
for n in 1 2; do
  grep -qx "uritally-daily：注意：$dir/log/access.log.$n.gz 是 $dir/log/access.log.$n 的压缩副本，只读 $dir/log/access.log.$n" \
    "$dir/err" || fail "the twin left out is not named: $(cat "$dir/err")"
done

dir="$scratch/lzip"
simulate "$dir" "$(rule "  compress"$'\n'"  compresscmd /usr/bin/lzip"$'\n'"  compressext .lz"$'\n'"  uncompresscmd /usr/bin/lzip")"
[ -f "$dir/log/access.log.2.lz" ] || fail "lzip: logrotate compressed nothing"
expect_whole "lzip" "$dir"
# Without lzip the day is refused, naming it.
mkdir "$scratch/nolzip"
for f in /usr/bin/* /bin/*; do
  [ "${f##*/}" = lzip ] || [ -e "$scratch/nolzip/${f##*/}" ] || ln -s "$f" "$scratch/nolzip/${f##*/}"
done
rm -r "$dir/reports"
expect_refused "lzip missing" "$dir" \
  "uritally-daily：$dir/log/access.log.1.lz 是 lzip 压缩的日志，读取它需要 lzip 命令（未安装），不写报告" \
  PATH="$scratch/bin:$scratch/nolzip"

echo "== two runs for one day at once, many times"
dir="$scratch/gzip-0"
for i in $(seq 40); do
  run_daily "$dir" & a=$!
  run_daily "$dir" & b=$!
  wait "$a" || fail "two at once: a run failed"
  wait "$b" || fail "two at once: a run failed"
  [ "$(ls -A "$dir/reports")" = "$day.txt" ] || fail "two at once: left $(ls -A "$dir/reports")"
  tail -n +7 "$dir/reports/$day.txt" | cmp -s - "$dir/expected" || fail "two at once: round $i differs"
  uritally-merge "$dir/reports/$day.txt" >/dev/null || fail "two at once: round $i is no whole report"
done

echo ok
