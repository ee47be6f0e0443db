#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds uritally with warnings as errors and runs the whole test suite; then
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; then runs every fuzz target for a bounded number of inputs.
# Build trees: build-ci, build-asan, build-tsan, build-fuzz. Set URITALLY_FUZZ_RUNS to change the fuzz budget.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

echo "== Release build, warnings as errors"
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DURITALLY_WERROR=ON \
  -DURITALLY_BENCH=ON >/dev/null
cmake --build build-ci
ctest --test-dir build-ci --output-on-failure -j "$jobs"

echo "== Installation into a scratch prefix, and the Debian package where it can be installed"
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W uritally >/dev/null 2>&1; then
  tests/install_test.sh --deb build-ci
else
  echo "not root, or a uritally package is installed already: the package is not built and checked"
  tests/install_test.sh build-ci
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DURITALLY_WERROR=ON \
  -DURITALLY_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DURITALLY_WERROR=ON \
  -DURITALLY_TSAN=ON >/dev/null
cmake --build build-tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"

echo "== Fuzz targets (libFuzzer), bounded runs"
fuzz/run.sh --runs "${URITALLY_FUZZ_RUNS:-20000}"
