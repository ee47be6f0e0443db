#!/usr/bin/env bash
# The shell recipes of the README and the manual pages, run as they are
# written there, over logrotate-style rotations compressed with gzip, zstd,
# xz, bzip2 and lz4, with and without delaycompress: each report must equal
# one run of uritally over the same lines as one plain log.
#   tests/recipes_test.sh URITALLY URITALLY_MERGE
# A recipe is the code block after a marker line, `<!-- recipe: NAME -->` in
# Markdown and `.\" recipe: NAME` in a manual page. Only the paths below are
# changed in it (see `localize`). Prints "ok" at the end.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 URITALLY URITALLY_MERGE" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TZ=UTC LC_ALL=C.UTF-8

# The recipes call the programs by name, as an installation would.
mkdir "$scratch/bin"
ln -s "$(realpath "$1")" "$scratch/bin/uritally"
ln -s "$(realpath "$2")" "$scratch/bin/uritally-merge"
export PATH="$scratch/bin:$PATH"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# recipe FILE NAME: the text of the recipe NAME in FILE, as a shell reads it.
recipe() {
  local text
  case "$1" in
    *.md)
      text=$(awk -v m="<!-- recipe: $2 -->" '
        $0 == m { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }' "$1") ;;
    *)
      text=$(awk -v m=".\\\\\" recipe: $2" '
        $0 == m { found = 1; next }
        found == 1 && $0 == ".EX" { found = 2; next }
        found == 2 && $0 == ".EE" { exit }
        found == 2 { print }' "$1" |
        sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\&//g' -e 's/\\e/\\/g') ;;
  esac
  [ -n "$text" ] || fail "no recipe '$2' in $1"
  printf '%s\n' "$text"
}

# localize LOGS REPORTS: the recipe on standard input with the logs' and
# the reports' folders of a server replaced by the test's.
localize() {
  sed -e "s#/var/log/nginx#$1#g" -e "s#/var/lib/uritally/reports#$2#g"
}

# rotation DIR END DAYS COMPRESSOR DELAY: a log rotated every day at 06:25
# for DAYS days, the current log written until END (Unix seconds), the
# rotated ones compressed by COMPRESSOR except access.log.1 when DELAY is 1,
# each with the time of its last line; DIR/all.log holds every line.
rotation() {
  local dir=$1 compressor=$4 delay=$5 ext
  mkdir -p "$dir"
  /usr/bin/python3 - "$dir" "$2" "$3" <<'PY'
import os, random, sys, time
folder, end, days = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(end + days)
last_rotation = end - 1 - (end - 1 - 6 * 3600 - 25 * 60) % 86400
bounds = [end] + [last_rotation - k * 86400 for k in range(days + 1)]
with open(os.path.join(folder, "all.log"), "w") as joined:
    for k in range(days + 1):
        name = os.path.join(folder, "access.log" + (f".{k}" if k else ""))
        lines = []
        for t in sorted(random.randrange(bounds[k + 1], bounds[k]) for _ in range(400)):
            uri = "/" if random.random() < 0.05 else f"/p/{int(random.random() ** 3 * 60)}"
            stamp = time.strftime("[%d/%b/%Y:%H:%M:%S +0000]", time.gmtime(t))
            lines.append(f'198.51.100.{t % 250} - - {stamp} "GET {uri} HTTP/1.1" 200 {t % 999} "-" "curl/8"\n')
        with open(name, "w") as f:
            f.writelines(lines)
        joined.writelines(reversed(lines) if k % 2 else lines)
        os.utime(name, (bounds[k], bounds[k]))
PY
  case "$compressor" in
    gzip) ext=gz ;; zstd) ext=zst ;; xz) ext=xz ;; bzip2) ext=bz2 ;; lz4) ext=lz4 ;;
  esac
  local log n
  for log in "$dir"/access.log.*; do
    n=${log##*.}
    if [ "$n" -eq 1 ] && [ "$delay" -eq 1 ]; then continue; fi
    # As logrotate does: the compressor writes the new file, which keeps
    # the old one's time, and the old one goes.
    "$compressor" -c <"$log" >"$log.$ext"
    touch -r "$log" "$log.$ext"
    rm "$log"
  done
}

# expect WHAT START END REPORT [LOG...]: REPORT's ranking is that of one run
# over the LOGs (default all.log of the rotation in $dir) in the window.
expect() {
  local what=$1 start=$2 end=$3 report=$4
  shift 4
  [ $# -gt 0 ] || set -- "$dir/all.log"
  uritally -start_time "$start" -end_time "$end" -time_position 3 -uri_position 6 \
    -f "$@" 2>/dev/null | tail -n +7 >"$scratch/expected"
  [ "$(wc -l <"$scratch/expected")" -gt 10 ] || fail "$what: the window holds too little"
  head -n 5 "$report" | grep -qx '邮箱：tamsorel@uritally.org' || fail "$what: no banner"
  tail -n +7 "$report" | cmp -s - "$scratch/expected" ||
    fail "$what: the report differs from one run over the logs"
}

# service_command LOGS REPORTS: the daily service's command line, the
# script in its place in the sources, with the folders set as
# /etc/default/uritally would set them.
service_command() {
  local unit="$source_dir/daily/uritally-daily.service" line
  line=$(grep '^ExecStart=' "$unit")
  line=${line#ExecStart=}
  [ "$line" = /usr/bin/uritally-daily ] || fail "the service runs $line"
  grep -qx 'EnvironmentFile=-/etc/default/uritally' "$unit" ||
    fail "the service does not read /etc/default/uritally"
  printf '%q ' env "URITALLY_LOGS=$1" "URITALLY_REPORTS=$2" 'URITALLY_PATTERN=access.log*' \
    'URITALLY_POSITIONS=3 6' "$source_dir/daily/uritally-daily"
}
grep -q '^exec /usr/bin/uritally-daily$' "$source_dir/examples/daily/cron.daily" ||
  fail "cron.daily does not run the daily script"

now=$(date +%s)
yesterday=$(date -d yesterday +%F)
# rotation_cases COMPRESSOR: the daily service, the README's last 7 days and
# the manual's rotation, with and without delaycompress.
rotation_cases() {
  local compressor=$1 delay what dir reports dec
  for delay in 0 1; do
    what="$compressor, delaycompress $delay"
    echo "== $what"
    dir="$scratch/$compressor-$delay/nginx"
    reports="$scratch/$compressor-$delay/reports"
    rotation "$dir" $((now - 60)) 9 "$compressor" "$delay"

    bash -c "$(service_command "$dir" "$reports")" || fail "$what: the daily service failed"
    [ "$(ls "$reports")" = "$yesterday.txt" ] || fail "$what: reports left: $(ls "$reports")"
    expect "$what: daily" "$(date -d "$yesterday 00:00" +%s)" "$(date -d "$yesterday 23:59:59" +%s)" \
      "$reports/$yesterday.txt"

    # The last 7 days, as the README writes it; the window ends at "now".
    (cd "$scratch" && bash -euo pipefail -c "$(recipe "$source_dir/README.md" rotation |
      localize "$dir" "$reports")") >"$scratch/week.txt" || fail "$what: the 7 days recipe failed"
    expect "$what: 7 days" "$(date -d '7 days ago 00:00' +%s)" "$now" "$scratch/week.txt"

    # December 2026, which the fixed windows of the recipes fall in.
    dec="$scratch/$compressor-$delay/december"
    rotation "$dec" "$(date -d '2026-12-08 03:00' +%s)" 9 "$compressor" "$delay"
    (bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally.1" rotation |
      localize "$dec" "$reports")") >"$scratch/rotation.txt" ||
      fail "$what: the manual's rotation recipe failed"
    dir=$dec expect "$what: the manual's rotation" 1796054400 1796140799 "$scratch/rotation.txt"
  done
}
for compressor in gzip zstd xz bzip2; do rotation_cases "$compressor"; done

echo "== the daily script on December 2026, day by day, and the month merged"
dir="$scratch/gzip-1/december"
reports="$scratch/days"
for d in 1 2 3 4 5 6 7; do
  URITALLY_DAY=2026-12-0$d bash -c "$(service_command "$dir" "$reports")" ||
    fail "the daily service failed for 2026-12-0$d"
done
for line in 1 2; do
  (bash -euo pipefail -c "$(recipe "$source_dir/README.md" month | localize "$dir" "$reports" |
    sed -n "${line}p")") >"$scratch/month.txt" || fail "the month recipe, line $line, failed"
  expect "the README's month, line $line" "$(date -d 2026-12-01 +%s)" \
    "$(date -d '2026-12-07 23:59:59' +%s)" "$scratch/month.txt"
done
(cd "$scratch" && ln -sfn "$reports" reports &&
  bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally-merge.1" month)") >"$scratch/month.txt" ||
  fail "the merge manual's month recipe failed"
expect "the merge manual's month" "$(date -d 2026-12-01 +%s)" "$(date -d '2026-12-07 23:59:59' +%s)" \
  "$scratch/month.txt"

echo "== the daily script refuses a day without logs, and a log it cannot read whole"
# daily_fails WHAT LOGS PATTERN: the service fails, saying PATTERN, and leaves
# no report, whole or partial.
daily_fails() {
  local status=0
  rm -rf "$scratch/failed"
  bash -c "$(service_command "$2" "$scratch/failed")" 2>"$scratch/daily.err" || status=$?
  [ "$status" -ne 0 ] || fail "$1: the daily service succeeded"
  grep -q "$3" "$scratch/daily.err" || fail "$1: $(cat "$scratch/daily.err")"
  [ -z "$(ls -A "$scratch/failed" 2>/dev/null)" ] || fail "$1: left $(ls -A "$scratch/failed")"
}
mkdir "$scratch/no-logs"
daily_fails "no log" "$scratch/no-logs" "uritally-daily：$scratch/no-logs 中没有 $yesterday 以来写过的"
# access.log.1 was last written at the last rotation, yesterday or today,
# so the script reads it at any time of day; access.log.2 only after 06:25.
cp -p "$scratch/zstd-0/nginx"/access.log* "$scratch/no-logs/"
head -c 3000 "$scratch/zstd-0/nginx/access.log.1.zst" >"$scratch/no-logs/access.log.1.zst"
touch -r "$scratch/zstd-0/nginx/access.log.1.zst" "$scratch/no-logs/access.log.1.zst"
daily_fails "a log cut short" "$scratch/no-logs" "access.log.1.zst：zstd 数据不完整"

echo "== the single-log recipes of the manual"
# One log that holds December 2026's first week, plain and gzip.
dir="$scratch/single"
mkdir "$dir"
cp "$scratch/gzip-0/december/all.log" "$dir/access.log"
gzip -c "$dir/access.log" >"$dir/access.log.2.gz"
(bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally.1" one-day | localize "$dir" -)") \
  >"$scratch/one-day.txt" || fail "the one-day recipe failed"
expect "one day" 1796054400 1796140799 "$scratch/one-day.txt" "$dir/access.log"
(bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally.1" compressed | localize "$dir" -)") \
  >"$scratch/compressed.txt" || fail "the compressed recipe failed"
expect "a compressed log" 1796054400 1796140799 "$scratch/compressed.txt" "$dir/access.log"
(cd "$dir" && bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally.1" top)") \
  >"$scratch/top.txt" || fail "the top ten recipe failed"
uritally -f "$dir/access.log" -start_time 1796054400 -end_time 1796140799 -time_position 3 \
  -uri_position 6 | tail -n +7 | head | cmp -s - "$scratch/top.txt" || fail "the top ten differ"
[ "$(wc -l <"$scratch/top.txt")" -eq 10 ] || fail "the top ten recipe listed $(wc -l <"$scratch/top.txt")"

echo "== the hosts recipes, ssh standing in for three hosts that each read the same log"
# parallel runs "$PARALLEL_SSH HOST -- COMMAND"; this one runs it here. Like
# sshd, it gives the command the account's login shell in SHELL: parallel's
# worker on the host runs the job with $SHELL, and with none (a CI runner or a
# systemd unit may have none) it runs nothing and still ends with status 0.
cat >"$scratch/bin/local-ssh" <<'SSH'
#!/bin/bash
shift
[ "$1" = -- ] && shift
SHELL=$(getent passwd "$(id -u)" | cut -d: -f7)
export SHELL=${SHELL:-/bin/sh}
exec bash -c "$*"
SSH
chmod +x "$scratch/bin/local-ssh"
export PARALLEL_SSH="$scratch/bin/local-ssh" PARALLEL_HOME="$scratch/parallel"
three=("$dir/access.log" "$dir/access.log" "$dir/access.log")
(cd "$scratch" && bash -c "$(recipe "$source_dir/README.md" hosts | localize "$dir" -)") \
  >"$scratch/hosts.out" 2>"$scratch/hosts.err" || fail "the README's hosts recipe failed"
[ ! -s "$scratch/hosts.err" ] || fail "the README's hosts recipe: $(cat "$scratch/hosts.err")"
[ ! -s "$scratch/hosts.out" ] || fail "the README's hosts recipe printed $(cat "$scratch/hosts.out")"
expect "the README's hosts" 1796054400 1796140799 "$scratch/site-2026-12-01.txt" "${three[@]}"
for page in uritally uritally-merge; do
  rm -f "$scratch/site.txt"
  (cd "$scratch" && bash -c "$(recipe "$source_dir/doc/$page.1" hosts | localize "$dir" -)") \
    >"$scratch/hosts.out" || fail "$page(1)'s hosts recipe failed"
  [ "$(cat "$scratch/hosts.out")" = "0 0" ] || fail "$page(1)'s hosts: statuses $(cat "$scratch/hosts.out")"
  expect "$page(1)'s hosts" 1796054400 1796140799 "$scratch/site.txt" "${three[@]}"
done

# Last, as lz4 is the newest format read.
rotation_cases lz4

echo ok
