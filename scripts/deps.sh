#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that the named purposes need, when missing.
#   scripts/deps.sh build        compiler, CMake, Ninja and the libraries
#   scripts/deps.sh test         the above, GoogleTest, Google Benchmark, clang, libFuzzer, GNU parallel
#                                the compressing tools (gzip, pigz, zstd, xz, bzip2, lz4, and
#                                lzip, lzop, compress, zip and 7z whose output is refused, and
#                                unzip to read it back), Dask and openssl (for the cluster
#                                runner's test), lintian and dpkg-dev (for the package's),
#                                logrotate and faketime (for the daily report's), nginx, curl
#                                and jq (for the tests and recipes on logs a real nginx
#                                writes), Chromium (for the merged report's page)
#   scripts/deps.sh bench        the above, hyperfine, gawk, GNU time, igzip, zstd, pigz and jq
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libxxhash-dev zlib1g-dev libboost-dev
  libisal-dev libzstd-dev liblzma-dev libbz2-dev liblz4-dev)
for purpose in "$@"; do
  case "$purpose" in
    build) ;;
    test) packages+=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev util-linux bsdutils gzip pigz zstd xz-utils bzip2 lz4 lzip lzop ncompress zip unzip p7zip-full man-db coreutils parallel python3-distributed iproute2 openssl lintian dpkg-dev logrotate faketime nginx curl jq chromium) ;;
    bench) packages+=(libbenchmark-dev hyperfine gawk time coreutils isal zstd pigz jq) ;;
    *) echo "deps.sh: unknown purpose '$purpose' (build, test or bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
