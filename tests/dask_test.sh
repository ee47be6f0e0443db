#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# uritally-dask end to end, as installed: a scheduler and two workers on
# 127.0.0.1, the runner over a small rotation of logs (plain and gzip) against
# one run over the logs joined, with the notes of each log, a missing log, a
# report the merge refuses, a worker killed while its task runs; then a
# scheduler and a worker that require TLS, with a throwaway CA, and the
# clients they refuse.
#   tests/dask_test.sh URITALLY_DASK URITALLY URITALLY_MERGE
# Prints "ok" at the end; exits with 77 (skipped) when Dask is not installed.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 URITALLY_DASK URITALLY URITALLY_MERGE" >&2; exit 2; }
runner=$(realpath "$1")
uritally=$(realpath "$2")
merge=$(realpath "$3")
python=/usr/bin/python3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if ! "$python" -c 'import distributed' 2>/dev/null || ! command -v dask >/dev/null; then
  echo "SKIP: Dask is not installed (python3-distributed; scripts/deps.sh test)"
  exit 77
fi

scratch=$(mktemp -d)
pids=()
stop() {
  local pid i
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for: $1"
}

# A rotation: two plain logs and two gzip ones, over two days; lines of "/"
# and of a timestamp that does not parse among them.
gen_log() {
  awk -v seed="$1" -v n="$2" -v day="$3" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
      s = int(i * 86400 / n)
      uri = rand() < 0.05 ? "/" : "/p/" int(rand() * rand() * 40)
      stamp = sprintf("[%02d/Dec/2026:%02d:%02d:%02d", day, s / 3600, s % 3600 / 60, s % 60)
      if (rand() < 0.01) stamp = "[garbled"
      printf "203.0.113.%d - - %s +0800] \"GET %s HTTP/1.1\" 200 %d \"-\" \"curl/8\"\n",
             i % 250, stamp, uri, i % 5000
    }
  }'
}
logs="$scratch/logs"
mkdir "$logs"
gen_log 1 3000 1 | gzip -c >"$logs/access.log.3.gz"
gen_log 2 2500 1 | gzip -c >"$logs/access.log.2.gz"
gen_log 3 2000 2 >"$logs/access.log.1"
gen_log 4 1500 2 >"$logs/access.log"
# The current log is named twice, and counts twice.
rotation=("$logs/access.log.3.gz" "$logs/access.log.2.gz" "$logs/access.log.1" "$logs/access.log"
  "$logs/access.log")
# From 1 December 12:00 to 2 December 11:59:59, +0800.
options=(-start_time 1796097600 -end_time 1796183999 -time_position 3 -uri_position 6)
zcat -f "${rotation[@]}" | "$uritally" -f - "${options[@]}" 2>/dev/null | tail -n +7 \
  >"$scratch/expected"
[ "$(wc -l <"$scratch/expected")" -gt 20 ] || fail "the single run listed too little"

# uritally as the workers run it: it notes each run and the threads it was
# given; on a log named slow.*, its first run (mkdir succeeds once) waits
# until the test has killed its worker, and one named cut.* gives its report
# without the last line feed.
wrapper="$scratch/uritally-wrapper"
cat >"$wrapper" <<WRAPPER
#!/bin/sh
echo "\$(basename "\$2") \$URITALLY_THREADS" >>"$scratch/runs"
case "\$(basename "\$2")" in
  slow.*)
    if mkdir "$scratch/slow-once" 2>/dev/null; then
      echo "\$\$ \$PPID" >"$scratch/started"
      i=0
      while [ ! -e "$scratch/killed" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
      exit 3
    fi ;;
  cut.*) "$uritally" "\$@" | head -c -1; exit 0 ;;
esac
exec "$uritally" "\$@"
WRAPPER
chmod +x "$wrapper"

echo "== a scheduler and two workers on 127.0.0.1"
cd "$scratch"
# Dask serves a dashboard even when told not to: it is kept on 127.0.0.1.
dask scheduler --host 127.0.0.1 --port 0 --dashboard-address 127.0.0.1:0 \
  --scheduler-file "$scratch/scheduler.json" >"$scratch/scheduler.out" 2>&1 &
pids+=($!)
scheduler_pid=$!
wait_for "[ -s '$scratch/scheduler.json' ]" 60
workers=()
for threads in 1 2; do
  dask worker --scheduler-file "$scratch/scheduler.json" --host 127.0.0.1 \
    --dashboard-address 127.0.0.1:0 \
    --no-nanny --nthreads "$threads" --death-timeout 60 \
    --local-directory "$scratch/worker$threads" >"$scratch/worker$threads.out" 2>&1 &
  pids+=($!)
  workers+=($!)
  disown $!  # killed on purpose below: no notice from the shell
done
address=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' \
  "$scratch/scheduler.json")
case "$address" in tcp://127.0.0.1:*) ;; *) fail "the scheduler is at $address" ;; esac

run_runner() {
  timeout 120 "$runner" --scheduler "$address" --uritally "$wrapper" \
    --merge "$merge" --timeout 60 "$@"
}

# The notes of each log as uritally gives them alone, in the order of the
# logs, each log once.
expected_notes() {
  local log seen=" "
  for log in "$@"; do
    case "$seen" in *" $log "*) continue ;; esac
    seen+="$log "
    "$uritally" -f "$log" "${options[@]}" 2>&1 >/dev/null | sed "s#^#$log on HOST: #"
  done
}

echo "== the rotation over the cluster equals one run over the logs joined"
run_runner --min-workers 2 "${options[@]}" "${rotation[@]}" >"$scratch/cluster.out" \
  2>"$scratch/cluster.err" || fail "the runner failed"
tail -n +7 "$scratch/cluster.out" | cmp -s - "$scratch/expected" ||
  fail "the merged report differs from the single run"
head -n 3 "$scratch/cluster.out" | grep -qx '邮箱：tamsorel@uritally.org' || fail "no banner"
expected_notes "${rotation[@]}" >"$scratch/notes.expected"
[ "$(wc -l <"$scratch/notes.expected")" -eq 4 ] || fail "expected a note per log"
sed -E 's# on [^ ]+ \(tcp://127\.0\.0\.1:[0-9]+\): # on HOST: #' "$scratch/cluster.err" |
  cmp -s - "$scratch/notes.expected" || fail "the notes on standard error are not each log's"
# Each run was given its worker's threads.
grep -qvE ' [12]$' "$scratch/runs" && fail "a run was given other threads: $(cat "$scratch/runs")"
# A log's name is shown on one line, escaped as uritally shows it.
odd_name="$scratch/odd"$'\n'"name.log"
cp "${rotation[0]}" "$odd_name"
run_runner "${options[@]}" "$odd_name" >/dev/null 2>"$scratch/odd.err" || fail "the runner failed"
[ -s "$scratch/odd.err" ] || fail "no note for the oddly named log"
while IFS= read -r line; do
  [[ $line == "$scratch/odd\\nname.log on "* ]] ||
    fail "a name with a line feed is not shown on one line: $(cat "$scratch/odd.err")"
done <"$scratch/odd.err"

echo "== nothing of theirs listens beyond 127.0.0.1"
listening=0
for pid in "$scheduler_pid" "${workers[@]}"; do
  while read -r local_address; do
    case "$local_address" in
      127.0.0.1:*) listening=$((listening + 1)) ;;
      *) fail "process $pid listens on $local_address" ;;
    esac
  done < <(ss -ltnpH | awk -v p="pid=$pid," 'index($0, p) { print $4 }')
done
[ "$listening" -ge 3 ] || fail "found $listening listening sockets, not the three expected"

# expect_failure WHAT PATTERN LOG...: the runner over the logs exits with
# status 1, writes no report, and says what matches PATTERN on standard error.
expect_failure() {
  local what=$1 pattern=$2 status=0
  shift 2
  run_runner "${options[@]}" "$@" >"$scratch/failure.out" 2>"$scratch/failure.err" || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status, not 1"
  [ ! -s "$scratch/failure.out" ] || fail "$what: a report was written"
  grep -q "$pattern" "$scratch/failure.err" || fail "$what: $(cat "$scratch/failure.err")"
}

echo "== a missing log fails the run, naming it and its host"
expect_failure "a missing log" "access.log.9.gz on .*127.0.0.1.*文件不存在" \
  "$logs/access.log.1" "$logs/access.log.9.gz"

echo "== a report the merge refuses fails the run, naming the log and its host"
cp "$logs/access.log.1" "$logs/cut.log"
expect_failure "a cut report" "cut.log on .*127.0.0.1.*refused" "$logs/access.log" "$logs/cut.log"

echo "== a scheduler that cannot be reached fails the run"
status=0
timeout 60 "$runner" --scheduler tcp://127.0.0.1:1 --timeout 3 "${options[@]}" \
  "$logs/access.log" >"$scratch/unreachable.out" 2>"$scratch/unreachable.err" || status=$?
[ "$status" -eq 1 ] || fail "an unreachable scheduler: status $status, not 1"
grep -q "^uritally-dask: the cluster at tcp://127.0.0.1:1 failed" "$scratch/unreachable.err" ||
  fail "an unreachable scheduler: $(cat "$scratch/unreachable.err")"

echo "== a worker killed while its task runs: the task runs again elsewhere"
cp "$logs/access.log.2.gz" "$logs/slow.log.gz"
killed_rotation=("$logs/access.log.3.gz" "$logs/slow.log.gz" "$logs/access.log.1" "$logs/access.log"
  "$logs/access.log")
run_runner --min-workers 2 "${options[@]}" "${killed_rotation[@]}" >"$scratch/killed.out" \
  2>"$scratch/killed.err" &
runner_pid=$!
pids+=("$runner_pid")
wait_for "[ -s '$scratch/started' ]" 60
read -r wrapper_pid worker_pid <"$scratch/started"
pids+=("$wrapper_pid")
case " ${workers[*]} " in *" $worker_pid "*) ;; *) fail "the slow task ran under $worker_pid" ;; esac
kill -KILL "$worker_pid"
wait_for "! kill -0 $worker_pid 2>/dev/null" 30
touch "$scratch/killed"
wait "$runner_pid" || fail "the runner failed after the kill"
tail -n +7 "$scratch/killed.out" | cmp -s - "$scratch/expected" ||
  fail "after the kill the merged report differs from the single run"
[ "$(grep -c '^slow.log.gz ' "$scratch/runs")" -ge 2 ] || fail "the slow task did not run again"


echo "== with TLS: a throwaway CA, a scheduler and a worker that require its certificates"
pki="$scratch/pki"
mkdir "$pki"
# make_cert NAME CA: a key and a certificate for 127.0.0.1, signed by CA.
make_cert() {
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
    -keyout "$pki/$1.key" -out "$pki/$1.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$pki/san"
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/$2.pem" -CAkey "$pki/$2.key" -CAcreateserial \
    -days 1 -extfile "$pki/san" -out "$pki/$1.pem" 2>/dev/null
}
for ca in ca other-ca; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj "/CN=$ca" -keyout "$pki/$ca.key" -out "$pki/$ca.pem" 2>/dev/null
done
make_cert node ca
make_cert client ca
make_cert stranger other-ca
# The documents' recipes call the programs by name, as an installation would,
# and the TLS worker finds uritally on its PATH.
mkdir "$scratch/bin"
ln -s "$runner" "$scratch/bin/uritally-dask"
ln -s "$uritally" "$scratch/bin/uritally"
ln -s "$merge" "$scratch/bin/uritally-merge"
export PATH="$scratch/bin:$PATH"
tls_node=(--tls-ca-file "$pki/ca.pem" --tls-cert "$pki/node.pem" --tls-key "$pki/node.key")
dask scheduler --host 127.0.0.1 --port 0 --protocol tls --dashboard-address 127.0.0.1:0 \
  "${tls_node[@]}" --scheduler-file "$scratch/tls-scheduler.json" >"$scratch/tls-scheduler.out" 2>&1 &
pids+=($!)
wait_for "[ -s '$scratch/tls-scheduler.json' ]" 60
dask worker --scheduler-file "$scratch/tls-scheduler.json" --host 127.0.0.1 --protocol tls \
  "${tls_node[@]}" --dashboard-address 127.0.0.1:0 --no-nanny --nthreads 2 --death-timeout 60 \
  --local-directory "$scratch/tls-worker" >"$scratch/tls-worker.out" 2>&1 &
pids+=($!)
tls_address=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' \
  "$scratch/tls-scheduler.json")
case "$tls_address" in tls://127.0.0.1:*) ;; *) fail "the TLS scheduler is at $tls_address" ;; esac
timeout 120 "$runner" --scheduler "$tls_address" --tls-ca-file "$pki/ca.pem" \
  --tls-cert "$pki/client.pem" --tls-key "$pki/client.key" --uritally "$uritally" --merge "$merge" \
  --timeout 60 "${options[@]}" "${rotation[@]}" >"$scratch/tls.out" 2>"$scratch/tls.err" ||
  fail "the runner failed over TLS"
tail -n +7 "$scratch/tls.out" | cmp -s - "$scratch/expected" ||
  fail "over TLS the merged report differs from the single run"
sed -E 's# on [^ ]+ \(tls://127\.0\.0\.1:[0-9]+\): # on HOST: #' "$scratch/tls.err" |
  cmp -s - "$scratch/notes.expected" || fail "over TLS the notes are not each log's"

echo "== the TLS settings from Dask's configuration instead of the options"
DASK_DISTRIBUTED__COMM__TLS__CA_FILE="$pki/ca.pem" \
  DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT="$pki/client.pem" \
  DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY="$pki/client.key" \
  timeout 120 "$runner" --scheduler "$tls_address" --uritally "$uritally" --merge "$merge" \
  --timeout 60 "${options[@]}" "${rotation[@]}" >"$scratch/tls.out" 2>"$scratch/tls.err" ||
  fail "the runner failed over TLS configured by Dask's variables"
tail -n +7 "$scratch/tls.out" | cmp -s - "$scratch/expected" ||
  fail "over TLS configured by Dask's variables the merged report differs from the single run"

echo "== the README's and the manual's recipes, as written there, on the TLS cluster"
# recipe FILE NAME: the code block after the marker of NAME, as in
# tests/recipes_test.sh; the scheduler's address and the logs' folder are
# replaced, and it runs where the certificates lie under the names it uses.
recipe() {
  case "$1" in
    *.md) awk -v m="<!-- recipe: $2 -->" '$0 == m { f = 1; next }
            f == 1 && /^```/ { f = 2; next } f == 2 && /^```/ { exit } f == 2 { print }' "$1" ;;
    *) awk -v m=".\\\\\" recipe: $2" '$0 == m { f = 1; next }
         f == 1 && $0 == ".EX" { f = 2; next } f == 2 && $0 == ".EE" { exit } f == 2 { print }' "$1" |
         sed -e 's/\\-/-/g' -e 's/\\e/\\/g' ;;
  esac | sed -e "s#tls://10.0.0.5:8786#$tls_address#g" -e "s#/shared/logs#$scratch/shared#g"
}
for host in web1 web2; do mkdir -p "$scratch/shared/$host"; done
cp "$logs/access.log.3.gz" "$logs/access.log.1" "$scratch/shared/web1/"
cp "$logs/access.log.2.gz" "$logs/access.log" "$scratch/shared/web2/"
# The first week of December 2026, +0800.
"$uritally" -start_time 1796054400 -end_time 1796659199 -time_position 3 -uri_position 6 \
  -f "$scratch"/shared/web*/access.log* 2>/dev/null | tail -n +7 >"$scratch/week.expected"
[ "$(wc -l <"$scratch/week.expected")" -gt 20 ] || fail "the week's single run listed too little"
for doc in "$source_dir/README.md" "$source_dir/doc/uritally-dask.1"; do
  rm -f "$pki/week.txt"
  code=$(recipe "$doc" dask)
  [ -n "$code" ] || fail "no dask recipe in $doc"
  (cd "$pki" && timeout 120 bash -euo pipefail -c "$code") 2>"$scratch/recipe.err" ||
    fail "the dask recipe of $doc failed"
  tail -n +7 "$pki/week.txt" | cmp -s - "$scratch/week.expected" ||
    fail "the dask recipe of $doc: the report differs from one run over the logs"
  [ "$(grep -c ' on .*(tls://127.0.0.1:[0-9]*): 注意：' "$scratch/recipe.err")" -eq 4 ] ||
    fail "the dask recipe of $doc: notes $(cat "$scratch/recipe.err")"
done

echo "== the TLS scheduler refuses clients without its CA's certificate"
# expect_refused WHAT ADDRESS RUNNER-OPTION...: the runner fails on the cluster.
expect_refused() {
  local what=$1 to=$2 status=0
  shift 2
  timeout 60 "$runner" --scheduler "$to" --timeout 5 "$@" --uritally "$uritally" \
    --merge "$merge" "${options[@]}" "$logs/access.log" >"$scratch/refused.out" \
    2>"$scratch/refused.err" || status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status, not 1"
  [ ! -s "$scratch/refused.out" ] || fail "$what: a report was written"
  grep -q "^uritally-dask: the cluster at $to failed" "$scratch/refused.err" ||
    fail "$what: $(cat "$scratch/refused.err")"
  echo "$what: $(head -n 1 "$scratch/refused.err")"
}
status=0
"$runner" --scheduler "$tls_address" --tls-ca-file "$pki/ca.pem" "${options[@]}" \
  "$logs/access.log" 2>"$scratch/usage.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'TLS needs both --tls-ca-file and --tls-cert' "$scratch/usage.err" ||
  fail "a CA without a certificate: status $status: $(cat "$scratch/usage.err")"
# The scheduler itself, reached by a TLS client that trusts its CA: with the
# client's certificate it greets the client (or waits for it); without one it
# ends the connection.
tls_handshake() {
  "$python" - "${tls_address#tls://}" "$pki/ca.pem" "$@" <<'PY'
import socket, ssl, sys
host, port = sys.argv[1].rsplit(":", 1)
context = ssl.create_default_context(cafile=sys.argv[2])
if len(sys.argv) > 3:
    context.load_cert_chain(sys.argv[3], sys.argv[4])
with socket.create_connection((host, int(port)), timeout=10) as raw:
    try:
        with context.wrap_socket(raw, server_hostname=host) as tls:
            tls.settimeout(3)
            print("closed" if not tls.recv(1) else "answered")
    except TimeoutError:
        print("open")
    except (ssl.SSLError, ConnectionError) as e:
        print(f"refused: {e}")
PY
}
verdict=$(tls_handshake "$pki/client.pem" "$pki/client.key")
case "$verdict" in answered | open) ;;
  *) fail "the scheduler ended a client with a certificate: $verdict" ;; esac
verdict=$(tls_handshake)
case "$verdict" in refused:* | closed) echo "a TLS client without a certificate: $verdict" ;;
  *) fail "the scheduler kept a client without a certificate: $verdict" ;; esac
expect_refused "another CA's certificate" "$tls_address" --tls-ca-file "$pki/ca.pem" \
  --tls-cert "$pki/stranger.pem" --tls-key "$pki/stranger.key"
expect_refused "plain TCP" "tcp://${tls_address#tls://}"

echo "== --help"
"$runner" --help >"$scratch/help.out" || fail "--help: status $?"
grep -q -- '--tls-ca-file' "$scratch/help.out" || fail "--help names no TLS option"

echo ok
