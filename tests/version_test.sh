#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# --version of the companions prints "NAME VERSION" and exits 0, VERSION
# being the project's (CMakeLists.txt); the manual pages name the same one.
# uritally itself keeps its answer to an unknown option.
#   tests/version_test.sh VERSION SOURCE_DIR URITALLY URITALLY_MERGE URITALLY_DASK URITALLY_DAILY
# Prints "ok" at the end.
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 VERSION SOURCE_DIR URITALLY URITALLY_MERGE URITALLY_DASK URITALLY_DAILY" >&2; exit 2; }
version=$1 source_dir=$2 uritally=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

daily=$6
out=$("$daily" --version) || fail "uritally-daily --version exited with $?"
[ "$out" = "uritally-daily $version" ] || fail "uritally-daily --version printed '$out'"
status=0
"$daily" --nonsense 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "uritally-daily --nonsense exited with $status, not 2"

for program in "$4" "$5"; do
  name=$(basename "$program")
  out=$("$program" --version) || fail "$name --version exited with $?"
  [ "$out" = "$name $version" ] || fail "$name --version printed '$out', not '$name $version'"
  # Wherever it stands, before the operands or after other options.
  out=$("$program" --version --nonsense x 2>&1) || fail "$name --version --nonsense: $?"
  [ "$out" = "$name $version" ] || fail "$name --version --nonsense printed '$out'"
done

status=0
err=$("$uritally" --version 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "uritally --version exited with $status, not 2"
[ "$(head -n 1 <<<"$err")" = "flag provided but not defined: -version" ] ||
  fail "uritally --version: $(head -n 1 <<<"$err")"

for page in uritally uritally-merge uritally-dask uritally-daily; do
  grep -q "^\.TH .* \"uritally $version\" " "$source_dir/doc/$page.1" ||
    fail "doc/$page.1 does not name uritally $version"
done
echo ok
