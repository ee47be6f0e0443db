#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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

# ranking START END [LOG...]: the ranking of one run over the LOGs (default
# all.log of the rotation in $dir) in the window, without the banner.
ranking() {
  local start=$1 end=$2
  shift 2
  [ $# -gt 0 ] || set -- "$dir/all.log"
  uritally -start_time "$start" -end_time "$end" -time_position 3 -uri_position 6 \
    -f "$@" 2>/dev/null | tail -n +7
}

# page_rows PAGE: "URI count" for each row of the table of the page that
# uritally-merge --format html wrote, read by Python's HTML parser.
page_rows() {
  /usr/bin/python3 - "$1" <<'PY'
import html.parser, sys
class Rows(html.parser.HTMLParser):
    cell, row = None, []
    def handle_starttag(self, tag, attrs):
        if tag == "td": self.cell = dict(attrs).get("class"); self.text = ""
    def handle_endtag(self, tag):
        if tag == "td" and self.cell in ("u", "c"): self.row.append(self.text)
        if tag == "tr" and self.row: print(*self.row); self.row = []
        if tag == "td": self.cell = None
    def handle_data(self, data):
        if self.cell: self.text += data
Rows(convert_charrefs=True).feed(open(sys.argv[1], encoding="utf-8").read())
PY
}

# expect WHAT START END REPORT [LOG...]: REPORT's ranking is that of one run
# over the LOGs (default all.log of the rotation in $dir) in the window.
expect() {
  local what=$1 start=$2 end=$3 report=$4
  shift 4
  ranking "$start" "$end" "$@" >"$scratch/expected"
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

echo "== a week of daily reports as a page"
# The recipes name the first week (01 to 07) or days 10 to 19: the same
# reports under both names.
mkdir "$scratch/pages"
for d in 1 2 3 4 5 6 7; do cp "$reports/2026-12-0$d.txt" "$scratch/pages/2026-12-1$d.txt"; done
week_start=$(date -d 2026-12-01 +%s) week_end=$(date -d '2026-12-07 23:59:59' +%s)
ranking "$week_start" "$week_end" >"$scratch/expected"
[ "$(wc -l <"$scratch/expected")" -gt 10 ] || fail "the week holds too little"
for page in "README.md week-page $reports" "README.md page $scratch/pages" \
  "doc/uritally-merge.1 week-page $scratch/pages"; do
  set -- $page
  rm -f "$scratch/week.html"
  (cd "$scratch" && ln -sfn "$3" reports &&
    bash -euo pipefail -c "$(recipe "$source_dir/$1" "$2" | localize "$dir" "$3")") ||
    fail "$1's $2 recipe failed"
  page_rows "$scratch/week.html" | cmp -s - "$scratch/expected" ||
    fail "$1's $2 recipe: the page's rows differ from one run over the logs"
done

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
ranking 1796054400 1796140799 "$dir/access.log" >"$scratch/expected"
tail -n +7 "$scratch/top.txt" | head -n 10 | cmp -s - <(head -n 10 "$scratch/expected") ||
  fail "the top ten differ"
rest=$(($(wc -l <"$scratch/expected") - 10))
[ "$(tail -n +17 "$scratch/top.txt")" = "（其余 $rest 个 URI，共 $(tail -n +11 "$scratch/expected" |
  awk '{ n += $NF } END { print n }') 次请求）" ] || fail "the top ten recipe ends with $(tail -n +17 "$scratch/top.txt")"

# top_json FILE NAME N: the recipe NAME of FILE, over the log of $dir, gives
# the first N rows as JSON, with the totals of the whole ranking.
top_json() {
  (bash -euo pipefail -c "$(recipe "$source_dir/$1" "$2" | localize "$dir" -)") \
    >"$scratch/top.json" || fail "$1's $2 recipe failed"
  jq -r '.ranking[] | "\(.uri) \(.count)"' "$scratch/top.json" |
    cmp -s - <(head -n "$3" "$scratch/expected") || fail "$1's $2 recipe: the rows differ"
  [ "$(jq -r '"\(.uris) \(.requests) \(.rest.uris)"' "$scratch/top.json")" = \
    "$(awk -v n="$3" '{ s += $NF } NR > n { r++ } END { print NR, s, r }' "$scratch/expected")" ] ||
    fail "$1's $2 recipe: the totals differ"
}
top_json README.md top-json 3
top_json doc/uritally-merge.1 top-json 20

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

echo "== a real nginx: \$time_iso8601 and JSON logs against the same requests in combined"
# nginx runs from a prefix of its own on a free port of 127.0.0.1 and writes
# each request to four logs: combined, [$time_iso8601] in place of
# [$time_local], and JSON (escape=json) with time_local or time_iso8601.
command -v nginx >/dev/null || fail "nginx is not installed (scripts/deps.sh test)"
command -v jq >/dev/null || fail "jq is not installed (scripts/deps.sh test)"
web="$scratch/nginx"
mkdir -p "$web/logs" "$web/tmp"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$web/nginx.conf" <<CONF
worker_processes 1;
pid $web/nginx.pid;
error_log $web/error.log;
events {}
http {
  client_body_temp_path $web/tmp/body;
  proxy_temp_path $web/tmp/proxy;
  fastcgi_temp_path $web/tmp/fastcgi;
  uwsgi_temp_path $web/tmp/uwsgi;
  scgi_temp_path $web/tmp/scgi;
  log_format iso '\$remote_addr - \$remote_user [\$time_iso8601] "\$request" \$status \$body_bytes_sent "\$http_referer" "\$http_user_agent"';
  log_format json_local escape=json '{"time_local":"\$time_local","remote_addr":"\$remote_addr","request":"\$request","status":\$status,"http_user_agent":"\$http_user_agent"}';
  log_format json_iso escape=json '{"time_iso8601":"\$time_iso8601","request":"\$request","status":"\$status"}';
  access_log $web/logs/access.log combined;
  access_log $web/logs/iso.log iso;
  access_log $web/logs/access.json json_local;
  access_log $web/logs/iso.json json_iso;
  server {
    listen 127.0.0.1:$port;
    location / { return 200 "ok\n"; }
  }
}
CONF
nginx -p "$web" -c "$web/nginx.conf" -e "$web/error.log" || fail "nginx did not start"
trap '[ ! -s "$web/nginx.pid" ] || kill "$(cat "$web/nginx.pid")" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do [ -s "$web/nginx.pid" ] && break; sleep 0.1; done
# Ordinary requests by curl, and request lines sent byte for byte: a quote,
# a backslash, raw UTF-8 and a control byte in the URI, a tab, "/" and
# "/favicon.ico", a request line without a version.
for path in /a /a /b?q=1 /b?q=1 /b?q=1 /%E4%B8%AD%E6%96%87 / /favicon.ico /api/v1/items?page=2 \
  /static/app.js /static/app.js /c /d /e /f /g; do
  curl -fsS -o /dev/null "http://127.0.0.1:$port$path" || fail "curl $path"
done
/usr/bin/python3 - "$port" <<'PY' || fail "raw requests"
import socket, sys
port = int(sys.argv[1])
for line in [b'GET /q"uote HTTP/1.1', b'GET /back\\slash HTTP/1.1', b'GET /raw\xe4\xb8\xad HTTP/1.1',
             b'GET /tab\tx HTTP/1.1', b'GET /ctl\x01 HTTP/1.1', b'GET /old', b'POST /api/login HTTP/1.1',
             b'GET http://example.org/p HTTP/1.1', b'OPTIONS * HTTP/1.1']:
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(line + b"\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")
        while s.recv(4096):
            pass
PY
kill "$(cat "$web/nginx.pid")"
for _ in $(seq 50); do [ -e "$web/nginx.pid" ] || break; sleep 0.1; done
[ "$(wc -l <"$web/logs/access.log")" -eq 25 ] || fail "nginx logged $(wc -l <"$web/logs/access.log") requests"
# Each reading's ranking is that of the combined log over the same window.
start=$(($(date +%s) - 3600)) end=$(($(date +%s) + 60))
uritally -f "$web/logs/access.log" -start_time "$start" -end_time "$end" -time_position 3 \
  -uri_position 6 2>/dev/null | tail -n +7 >"$scratch/combined"
grep -qxF '/q\\x22uote 1' "$scratch/combined" || fail "the combined log's ranking: $(cat "$scratch/combined")"
uritally -f "$web/logs/iso.log" -start_time "$start" -end_time "$end" -time_position 3 \
  -uri_position 5 2>"$scratch/iso.err" | tail -n +7 | cmp -s - "$scratch/combined" ||
  fail "[\$time_iso8601] counts otherwise than combined"
[ ! -s "$scratch/iso.err" ] || fail "[\$time_iso8601]: $(cat "$scratch/iso.err")"
for json in access.json iso.json; do
  cp "$web/logs/$json" "$web/logs/access.json.now"
  (cd "$scratch" && bash -euo pipefail -c "$(recipe "$source_dir/README.md" json |
    localize "$web/logs" - | sed 's#/access\.json#/access.json.now#')") >"$scratch/json.txt" ||
    fail "the README's JSON recipe failed on $json"
  tail -n +7 "$scratch/json.txt" | cmp -s - "$scratch/combined" ||
    fail "the README's JSON recipe on $json counts otherwise than combined: $(tail -n +7 "$scratch/json.txt")"
  (bash -euo pipefail -c "$(recipe "$source_dir/doc/uritally.1" json | localize "$web/logs" - |
    sed 's#/access\.json#/access.json.now#')") >"$scratch/json.txt" ||
    fail "the manual's JSON recipe failed on $json"
  tail -n +7 "$scratch/json.txt" | cmp -s - "$scratch/combined" ||
    fail "the manual's JSON recipe on $json counts otherwise than combined"
done
# The same JSON read as it stands is named as such.
uritally -f "$web/logs/access.json" -start_time "$start" -end_time "$end" -time_position 3 \
  -uri_position 6 2>&1 >/dev/null | grep -q '是 JSON 格式的日志' || fail "JSON read as it stands is not named"
# The README's sed line turns nginx's escapes back into bytes.
mkdir "$scratch/unescape"
cp "$scratch/json.txt" "$scratch/unescape/report.txt"
(cd "$scratch/unescape" && bash -euo pipefail -c "$(recipe "$source_dir/README.md" unescape)") |
  grep -axF "$(printf '/raw\xe4\xb8\xad 1')" >/dev/null || fail "the README's unescape recipe"
(cd "$scratch/unescape" && bash -euo pipefail -c "$(recipe "$source_dir/README.md" unescape)") |
  grep -axF '/q"uote 1' >/dev/null || fail "the README's unescape recipe, a quote"

# Last, as lz4 is the newest format read.
rotation_cases lz4

echo ok
