#!/usr/bin/env bash
# Makes build-windows/metastock-<version>-win64.zip for 64-bit Windows: the
# tool (bin/metastock.exe, static, needing no DLL besides Windows' own), the
# static library (lib/libmetastock.a), its headers (include/) and the CMake
# package (lib/cmake/metastock), so that a Windows user can run the tool or
# find_package(metastock) from a MinGW-w64 project. Prints the zip's path.
#
#   scripts/windows-package.sh [BUILD_DIR]
#
# BUILD_DIR (default build-windows) is configured with the MinGW-w64
# toolchain file when it is not configured yet; the library and the tool are
# built there first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DMETASTOCK_BUILD_APP=OFF -DMETASTOCK_BUILD_BENCH=OFF -DMETASTOCK_BUILD_PYTHON=OFF >&2
fi
cmake --build "$build" -j2 --target metastock metastock_cli >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=metastock-$version-win64
stage=$build/package/$name
rm -rf "$build/package"
for component in library tool; do
  cmake --install "$build" --prefix "$stage" --component "$component" --strip >&2
done
rm -f "$build/$name.zip"
(cd "$build/package" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
