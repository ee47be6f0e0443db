#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks what an installation of uritally leaves behind.
#   tests/install_test.sh BUILD_DIR          `cmake --install` into a scratch prefix
#   tests/install_test.sh --deb BUILD_DIR    also builds the Debian package, installs it
#                                            on this machine (root only), and removes it
# BUILD_DIR must have been configured and built. Prints "ok" at the end.
set -euo pipefail

deb=false
if [ "${1:-}" = --deb ]; then
  deb=true
  shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--deb] BUILD_DIR" >&2; exit 2; }
build_dir=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The usage text goes to standard error with status 2.
check_help() {
  local status=0
  "$1" -h >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 2 ] || fail "$1 -h: status $status, not 2"
  [ ! -s "$scratch/out" ] || fail "$1 -h wrote to standard output"
  grep -q -- '-uri_position' "$scratch/err" || fail "$1 -h printed no usage text"
}

# The same report from the plain example log and from its gzip form.
check_example() {
  gzip -c "$source_dir/examples/access.log" >"$scratch/access.log.gz"
  local args=(-start_time 1796054400 -end_time 1796140799 -time_position 3 -uri_position 6)
  "$1" -f "$source_dir/examples/access.log" "${args[@]}" | sed 1,6d >"$scratch/plain"
  "$1" -f "$scratch/access.log.gz" "${args[@]}" | sed 1,6d >"$scratch/gzip"
  grep -qx '/api/v1/items 11' "$scratch/plain" || fail "$1: unexpected report"
  cmp -s "$scratch/plain" "$scratch/gzip" || fail "$1: the gzip log gives another report"
}

# uritally-merge sums two reports of the example log into the doubled counts.
check_merge() {
  local args=(-start_time 1796054400 -end_time 1796140799 -time_position 3 -uri_position 6)
  "$1" -f "$source_dir/examples/access.log" "${args[@]}" >"$scratch/report"
  "$2" "$scratch/report" - <"$scratch/report" | sed 1,6d >"$scratch/merged"
  grep -qx '/api/v1/items 22' "$scratch/merged" || fail "$2: unexpected merged report"
  local status=0
  echo 文件不存在 | "$2" >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || fail "$2 on 文件不存在: status $status, not 1"
  [ ! -s "$scratch/out" ] || fail "$2 wrote a report for 文件不存在"
  grep -q '标准输入：第 1 份报告：' "$scratch/err" || fail "$2 on 文件不存在 named no report"
  "$2" --help >"$scratch/out" || fail "$2 --help: status $?, not 0"
  grep -q '^用法：uritally-merge' "$scratch/out" || fail "$2 --help printed no usage"
}

# uritally-dask answers --help on standard output with status 0.
check_dask() {
  [ -x "$1" ] || fail "no $1"
  "$1" --help >"$scratch/out" || fail "$1 --help: status $?, not 0"
  grep -q -- '--tls-ca-file' "$scratch/out" || fail "$1 --help names no TLS option"
}

# The copyright in the machine-readable format under the Apache License 2.0,
# the changelog, the README and its picture, and the cron.daily example under DOC_DIR.
check_doc() {
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$1/copyright" || fail "$1/copyright is not in the machine-readable format"
  grep -qx 'License: Apache-2.0' "$1/copyright" || fail "$1/copyright names no Apache-2.0"
  gzip -dc "$1/changelog.gz" | dpkg-parsechangelog -l - -S Version >"$scratch/version" ||
    fail "$1/changelog.gz is not a Debian changelog"
  [ "$(cat "$scratch/version")" = "$(sed -n 's/^project(uritally VERSION \([^ ]*\).*/\1/p' \
    "$source_dir/CMakeLists.txt")" ] || fail "the changelog's version is not the project's"
  cmp -s "$1/README.md" "$source_dir/README.md" || fail "no README.md in $1"
  cmp -s "$1/doc/merge-page.png" "$source_dir/doc/merge-page.png" ||
    fail "no doc/merge-page.png, which the README shows, in $1"
  cmp -s "$1/examples/cron.daily" "$source_dir/examples/daily/cron.daily" ||
    fail "no examples/cron.daily in $1"
  [ -x "$1/examples/cron.daily" ] || fail "$1/examples/cron.daily is not executable"
}

# The daily script BIN and its units in UNIT_DIR, as the sources have them.
check_daily() {
  [ -x "$1" ] || fail "no $1"
  cmp -s "$1" "$source_dir/daily/uritally-daily" || fail "$1 is not daily/uritally-daily"
  for f in uritally-daily.service uritally-daily.timer; do
    cmp -s "$2/$f" "$source_dir/daily/$f" || fail "no $f in $2"
  done
}

echo "== cmake --install"
prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/uritally" ] || fail "no bin/uritally"
[ -f "$prefix/share/man/man1/uritally.1" ] || fail "no share/man/man1/uritally.1"
check_help "$prefix/bin/uritally"
check_example "$prefix/bin/uritally"
[ -x "$prefix/bin/uritally-merge" ] || fail "no bin/uritally-merge"
check_merge "$prefix/bin/uritally" "$prefix/bin/uritally-merge"
check_dask "$prefix/bin/uritally-dask"
check_daily "$prefix/bin/uritally-daily" "$prefix/lib/systemd/system"
for page in uritally uritally-merge uritally-dask uritally-daily; do
  [ -f "$prefix/share/man/man1/$page.1" ] || fail "no share/man/man1/$page.1"
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page $page.1 renders with warnings:"$'\n'"$warnings"
done
grep -q 'uritally\\-merge' "$prefix/share/man/man1/uritally.1" || fail "uritally.1 does not point to uritally-merge"
check_doc "$prefix/share/doc/uritally"

if $deb; then
  echo "== Debian package"
  [ "$(id -u)" -eq 0 ] || fail "installing the package needs root"
  if dpkg-query -W uritally >/dev/null 2>&1; then
    fail "a uritally package is installed already; remove it first"
  fi
  rm -f "$build_dir"/uritally_*.deb
  (cd "$build_dir" && cpack -G DEB >/dev/null)
  package=$(ls "$build_dir"/uritally_*.deb)
  [ "$(dpkg-deb -f "$package" Section)" = utils ] || fail "section is not utils"
  dpkg-deb -f "$package" Depends | grep -q libisal2 || fail "no dependency on libisal2"
  # A node without Python installs the tools; uritally-dask's needs are recommended.
  dpkg-deb -f "$package" Depends | grep -q python && fail "the package depends on Python"
  dpkg-deb -f "$package" Recommends | grep -q python3-distributed ||
    fail "python3-distributed is not recommended"
  if command -v lintian >/dev/null; then
    lintian "$package" >"$scratch/lintian" 2>&1 || true
    ! grep -q '^[EW]:' "$scratch/lintian" || fail "lintian: $(grep '^[EW]:' "$scratch/lintian")"
  else
    echo "lintian is not installed: the package is not linted"
  fi
  trap 'dpkg -r uritally >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  dpkg -i "$package" >/dev/null
  [ "$(command -v uritally)" = /usr/bin/uritally ] || fail "uritally is not /usr/bin/uritally"
  check_help /usr/bin/uritally
  check_example /usr/bin/uritally
  [ "$(man -w uritally)" = /usr/share/man/man1/uritally.1.gz ] ||
    fail "man finds $(man -w uritally), not the gzipped page"
  MANWIDTH=80 man uritally >"$scratch/page"
  grep -q '程序作者：Tamsorel' "$scratch/page" || fail "man uritally shows no banner"
  [ "$(command -v uritally-merge)" = /usr/bin/uritally-merge ] ||
    fail "uritally-merge is not /usr/bin/uritally-merge"
  check_merge /usr/bin/uritally /usr/bin/uritally-merge
  check_dask /usr/bin/uritally-dask
  [ "$(man -w uritally-dask)" = /usr/share/man/man1/uritally-dask.1.gz ] ||
    fail "man finds $(man -w uritally-dask), not the gzipped page"
  check_doc /usr/share/doc/uritally
  # The daily report: the script, its manual page and its units, installed
  # and not enabled; systemd's own checker passes on them.
  units=/usr/lib/systemd/system
  [ "$(command -v uritally-daily)" = /usr/bin/uritally-daily ] ||
    fail "uritally-daily is not /usr/bin/uritally-daily"
  check_daily /usr/bin/uritally-daily "$units"
  [ "$(man -w uritally-daily)" = /usr/share/man/man1/uritally-daily.1.gz ] ||
    fail "man finds $(man -w uritally-daily), not the gzipped page"
  MANWIDTH=80 man uritally-daily >"$scratch/page"
  grep -q 'URITALLY_POSITIONS' "$scratch/page" || fail "man uritally-daily names no setting"
  [ ! -e /etc/systemd/system/timers.target.wants/uritally-daily.timer ] ||
    fail "the timer was enabled by the installation"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$units/uritally-daily.service" "$units/uritally-daily.timer" \
      >"$scratch/verify" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify")"
  else
    echo "systemd-analyze is not installed: the units are not verified"
  fi
  # Settings in /etc/default/uritally, when this machine has none: per-site
  # logs with $host first, read by the script of a hand run.
  if [ ! -e /etc/default/uritally ]; then
    trap 'rm -f /etc/default/uritally; dpkg -r uritally >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
    printf '%s\n' "URITALLY_LOGS=$scratch/sites" "URITALLY_REPORTS=$scratch/site-reports" \
      "URITALLY_PATTERN='*.access.log*'" 'URITALLY_POSITIONS="4 7"' >/etc/default/uritally
    mkdir "$scratch/sites"
    for t in '16/Dec/2026:23:59:00' '17/Dec/2026:08:00:00' '17/Dec/2026:23:59:59' '18/Dec/2026:00:00:30'; do
      echo "a.example 198.51.100.7 - - [$t +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"curl/8\""
    done >"$scratch/sites/a.example.access.log"
    touch -d '2026-12-18 00:00:30 UTC' "$scratch/sites/a.example.access.log"
    TZ=UTC URITALLY_DAY=2026-12-17 uritally-daily 2>"$scratch/err" ||
      fail "uritally-daily with /etc/default/uritally: $(cat "$scratch/err")"
    rm /etc/default/uritally
    sed -n 7p "$scratch/site-reports/2026-12-17.txt" | grep -qx '/a 2' ||
      fail "uritally-daily did not follow /etc/default/uritally"
  else
    echo "/etc/default/uritally exists: the settings file is not tried"
  fi
  # The installed command on rotations that logrotate makes.
  "$source_dir/tests/daily_test.sh" "$units" /usr/bin/uritally-daily /usr/bin/uritally \
    /usr/bin/uritally-merge >"$scratch/daily" 2>&1 ||
    fail "the installed uritally-daily: $(tail -n 3 "$scratch/daily")"
  [ "$(man -w uritally-merge)" = /usr/share/man/man1/uritally-merge.1.gz ] ||
    fail "man finds $(man -w uritally-merge), not the gzipped page"
  MANWIDTH=80 man uritally-merge >"$scratch/page"
  grep -q '文件不存在' "$scratch/page" || fail "man uritally-merge shows no diagnostics"
  dpkg -r uritally >/dev/null
  [ ! -e /usr/bin/uritally ] || fail "/usr/bin/uritally is left after removal"
  [ ! -e /usr/bin/uritally-merge ] || fail "/usr/bin/uritally-merge is left after removal"
  [ ! -e /usr/share/man/man1/uritally.1.gz ] || fail "the manual page is left after removal"
  [ ! -e /usr/share/man/man1/uritally-merge.1.gz ] || fail "uritally-merge.1.gz is left after removal"
  [ ! -e /usr/bin/uritally-dask ] || fail "/usr/bin/uritally-dask is left after removal"
  [ ! -e /usr/bin/uritally-daily ] || fail "/usr/bin/uritally-daily is left after removal"
  [ ! -e "$units/uritally-daily.timer" ] || fail "the timer is left after removal"
  [ ! -e /usr/share/doc/uritally ] || fail "/usr/share/doc/uritally is left after removal"
fi
echo ok
