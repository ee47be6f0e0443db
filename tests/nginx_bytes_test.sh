#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# Logs written by a real nginx are never refused as compressed data: every
# byte value in a request's path and in a header, the magic numbers of the
# compressed formats among them, raw UTF-8, written with nginx's default
# escaping (\xHH), escape=json and escape=none (raw UTF-8 only), are read
# by file and by pipe, status 0, and every request is counted. With
# escape=none nginx also writes a header's control bytes raw, and a client
# can then put what compressed data holds in a line: such a log is refused
# by name, and read as the README says, through tr, which drops them.
#
# usage: tests/nginx_bytes_test.sh URITALLY
# Exit 77 (skipped) when nginx is not installed.
set -euo pipefail
uritally=$(realpath "$1")
nginx=$(command -v nginx || true)
[[ -x ${nginx:-/usr/sbin/nginx} ]] || nginx=/usr/sbin/nginx
if [[ ! -x $nginx ]]; then
  echo "nginx is not installed: skipped"
  exit 77
fi

scratch=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$scratch/logs" "$scratch/tmp"
combined='$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent"'
cat >"$scratch/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $scratch/logs/error.log;
pid $scratch/nginx.pid;
events { worker_connections 64; }
http {
  client_body_temp_path $scratch/tmp; proxy_temp_path $scratch/tmp;
  fastcgi_temp_path $scratch/tmp; uwsgi_temp_path $scratch/tmp; scgi_temp_path $scratch/tmp;
  log_format escaped '$combined';
  log_format json escape=json '$combined';
  log_format raw escape=none '$combined';
  server {
    listen 127.0.0.1:$port;
    access_log $scratch/logs/escaped.log escaped;
    access_log $scratch/logs/json.log json;
    location / { return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.1:$((port + 1));
    access_log $scratch/logs/raw.log raw;
    location / { return 200 "ok\n"; }
  }
  server {
    listen 127.0.0.1:$((port + 2));
    access_log $scratch/logs/control.log raw;
    location / { return 200 "ok\n"; }
  }
}
CONF
"$nginx" -p "$scratch" -c "$scratch/nginx.conf" &
pid=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null && break
  sleep 0.1
done

# Requests sent as raw bytes: every byte value but the space and the line
# ends in the path and in the User-Agent, then the magic numbers of the
# formats in both, with control bytes after them, and UTF-8. The server of
# escape=none gets UTF-8 and printable bytes only.
python3 - "$port" <<'PY'
import socket, sys
port = int(sys.argv[1])
def send(target, path, agent):
    s = socket.create_connection(("127.0.0.1", target))
    s.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: h\r\nUser-Agent: " + agent +
              b"\r\nConnection: close\r\n\r\n")
    while s.recv(4096):
        pass
    s.close()
magics = [b"\x1f\x8b\x08\x00\x00", b"\x28\xb5\x2f\xfd\x04\x00", b"\xfd7zXZ\x00\x00\x04",
          b"BZh91AY&SY\x01\x02", b"\x04\x22\x4d\x18\x64\x40", b"]\x00\x00\x80\x00\xff\xff",
          b"LZIP\x01\x0c", b"\x1f\x9d\x90", b"\x89LZO\x00\r\n\x1a\n", b"PK\x03\x04\x14\x00",
          b"7z\xbc\xaf\x27\x1c\x00", b"Rar!\x1a\x07\x01\x00"]
for b in range(1, 256):
    if b in (0x20, 0x0a, 0x0d):
        continue
    send(port, b"/b" + bytes([b]) + b"y", b"ua" + bytes([b]) + b"z")
for m in magics:
    send(port, b"/m" + m.replace(b" ", b"").replace(b"\r", b"").replace(b"\n", b""), b"ua" + m.replace(b"\r\n", b""))
for utf8 in ["/caf\u00e9", "/\u4e2d\u6587/\u9875", "/\U0001f600"]:
    send(port, utf8.encode(), "Mozilla \u4e2d\u6587".encode())
    send(port + 1, utf8.encode(), "Mozilla \u4e2d\u6587".encode())
for b in range(0x21, 0x7f):
    send(port + 1, b"/p" + bytes([b]) + b"q", b"ua" + bytes([b]))
for i in range(3):
    send(port + 2, b"/c" + bytes([0x30 + i]), b"ua\x1f\x8b\x08z" if i == 1 else b"ua")
PY
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

options=(-start_time 1 -end_time 99999999999 -time_position 3 -uri_position 6)
for log in escaped json raw; do
  file=$scratch/logs/$log.log
  lines=$(wc -l <"$file")
  ((lines > 0)) || fail "$log: nginx wrote no line"
  for route in file pipe; do
    if [[ $route == file ]]; then
      "$uritally" "${options[@]}" -f "$file" >"$scratch/out" 2>"$scratch/err" || fail "$log by $route: status $?: $(cat "$scratch/err")"
    else
      "$uritally" "${options[@]}" -f - <"$file" >"$scratch/out" 2>"$scratch/err" || fail "$log by $route: status $?: $(cat "$scratch/err")"
    fi
    ! grep -q '压缩的数据' "$scratch/err" || fail "$log by $route: refused: $(cat "$scratch/err")"
    # Every request of a line with a timestamp is counted: the report's
    # counts add up to the lines whose URI field is not "/".
    counted=$(tail -n +7 "$scratch/out" | awk '{ n += $NF } END { print n + 0 }')
    ((counted == lines)) || fail "$log by $route: $counted of $lines requests counted"
  done
  echo "ok: $log ($lines lines, $counted requests counted)"
done

# escape=none with a header's control bytes: refused, naming the line, then
# read through the README's tr line, every request counted.
file=$scratch/logs/control.log
if "$uritally" "${options[@]}" -f "$file" >"$scratch/out" 2>"$scratch/err"; then
  fail "control: read as text"
fi
grep -q '第 2 行起是 gzip 压缩的数据' "$scratch/err" || fail "control: $(cat "$scratch/err")"
tr -d '\000-\010\016-\037' <"$file" | "$uritally" "${options[@]}" -f - >"$scratch/out" ||
  fail "control through tr: status $?"
counted=$(tail -n +7 "$scratch/out" | awk '{ n += $NF } END { print n + 0 }')
((counted == 3)) || fail "control through tr: $counted of 3 requests counted"
echo "ok: control (refused, then read through tr)"
