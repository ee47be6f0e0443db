#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when a file under src/ includes a header of a folder that lies above
# its own in the layers, so that dependencies keep running one way:
#
#   common  <-  input, analysis  <-  scan, report  <-  run, merge  <-  the entries (src/*.cc)
#   common  <-  options
#
# run/ and merge/ stand side by side: neither includes the other.
#
# A folder may include its own headers and those of the folders listed for
# it below. A subfolder belongs to its top folder's layer (input/decoders is
# input). The files directly in src/, the two entries and their settings,
# may include any folder, and no folder may include them. Other headers
# named without a folder (a test's helpers in tests/) are not checked.
#
# analysis/ starts no thread and writes to no descriptor: what may run at
# once it hands to the executor it is given (common/executor), and the
# layers above write what it makes. So it includes neither
# <thread> nor common/thread_start.h nor common/output.h.
#
# usage: tests/layers_test.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A may_include=(
  [common]="common"
  [input]="common input"
  [analysis]="common analysis"
  [scan]="common input analysis scan"
  [report]="common analysis report"
  [run]="common input analysis scan report run"
  [options]="common options"
  [merge]="common input analysis scan report merge"
)

failed=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [[ -z "${may_include[$folder]+set}" ]]; then
    echo "src/$folder/ has no place in the layers: add it to the table in $0"
    failed=1
    continue
  fi
  allowed=" ${may_include[$folder]} "
  # Lines of the form  path:line:#include "folder/header.h"
  while IFS= read -r hit; do
    header=${hit#*\#include \"}
    header=${header%%\"*}
    if [[ "$header" == */* ]]; then
      target=${header%%/*}
    elif [[ -f "src/$header" ]]; then
      target="(the entries)"
    else
      continue
    fi
    if [[ "$allowed" != *" $target "* ]]; then
      echo "${hit%%:#*}: src/$folder/ may not include \"$header\""
      failed=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$dir" |
             sed -E 's/#[[:space:]]*include[[:space:]]+/#include /')
done
while IFS= read -r hit; do
  echo "${hit%%:#*}: src/analysis/ starts no thread and writes no file"
  failed=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+(<thread>|"common/(thread_start|output)\.h")' \
           src/analysis/ || true)
if [[ $failed -eq 0 ]]; then echo "every include keeps to its layer"; fi
exit "$failed"
