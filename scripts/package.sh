#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of uritally and prints its path.
#   scripts/package.sh [BUILD_DIR]     default: build-deb, beside the sources
# Installs what the build needs when it is missing, and dpkg-dev, whose
# dpkg-shlibdeps works out the package's dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-deb}

scripts/deps.sh build
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "Installing: dpkg-dev" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DURITALLY_TESTS=OFF >&2
cmake --build "$build_dir" >&2
rm -f "$build_dir"/uritally_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
debs=("$build_dir"/uritally_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: no package was made in $build_dir" >&2; exit 1; }
realpath "${debs[0]}"
