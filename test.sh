#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets for a
# bounded time (FUZZ_SECONDS, default 30, each). It also builds the library,
# the tool and their tests for 64-bit Windows and runs them under Wine
# (METASTOCK_WINDOWS=0 leaves that stage out, for a quicker run at the desk).
# On a fresh Debian machine, run as root: it installs the packages that are
# missing first.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
windows=${METASTOCK_WINDOWS:-1}
if [[ $windows == 1 ]]; then ensure_packages "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"; else ensure_packages "${TEST_PACKAGES[@]}"; fi

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== Build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"

# Without the Python package: an extension built with the sanitizers cannot
# be loaded by a plain interpreter.
echo "== Sanitizers: the library, the tool and their tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETASTOCK_SANITIZE=ON \
  -DMETASTOCK_BUILD_APP=OFF -DMETASTOCK_BUILD_BENCH=OFF -DMETASTOCK_BUILD_PYTHON=OFF
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [[ $windows == 1 ]]; then
  echo "== Windows: the library, the tool and their tests, built with MinGW-w64 and run under Wine"
  windows_start=$SECONDS
  # A throwaway Wine prefix, made on first use without a display; no prompt
  # for Wine's .NET and HTML engines, which console programs do not use.
  WINEPREFIX=$(mktemp -d /tmp/metastock-wine-XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  # One wine server for all the tests, made ready before they start: tests
  # that each started and stopped their own raced one another for it.
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMETASTOCK_BUILD_APP=OFF -DMETASTOCK_BUILD_BENCH=OFF \
    -DMETASTOCK_BUILD_PYTHON=OFF
  cmake --build build-windows -j2
  ctest --test-dir build-windows --output-on-failure -j2
  echo "Windows stage: $((SECONDS - windows_start)) s"
fi

echo "== Fuzzing (${FUZZ_SECONDS:-30} s a target); failing inputs stay in build-fuzz/fuzz/artifacts"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETASTOCK_SANITIZE=ON \
  -DMETASTOCK_BUILD_FUZZ=ON -DMETASTOCK_BUILD_TESTS=OFF -DMETASTOCK_BUILD_APP=OFF \
  -DMETASTOCK_BUILD_BENCH=OFF -DMETASTOCK_BUILD_PYTHON=OFF -DFUZZ_SECONDS="${FUZZ_SECONDS:-30}"
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
