#!/usr/bin/env bash
# Builds everything and runs every test. On a fresh Debian machine, run as
# root: it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages

export QT_QPA_PLATFORM=offscreen
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
