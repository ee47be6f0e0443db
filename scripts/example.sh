#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds uritally and runs it on the example log shipped in examples/: the
# requests of 1 December 2026 (China Standard Time), combined format.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DURITALLY_TESTS=OFF >/dev/null
cmake --build build --target uritally
start=$(date -d '2026-12-01 00:00:00 +0800' +%s)
end=$(date -d '2026-12-01 23:59:59 +0800' +%s)
set -x
./build/uritally -f examples/access.log -start_time "$start" -end_time "$end" \
  -time_position 3 -uri_position 6
