#!/usr/bin/env bash
# The Windows zip as a user gets it: made by scripts/windows-package.sh,
# unpacked into an empty folder, the tool run from there under Wine on a small
# database, and a program of the user's own built against the unpacked
# library with find_package(metastock) and run.
#
#   package.sh BUILD_DIR WINE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 wine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

zip=$("$root/scripts/windows-package.sh" "$build" 2>/dev/null)
(cd "$work" && cmake -E tar xf "$zip")
unpacked=$(echo "$work"/metastock-*-win64)
for file in bin/metastock.exe lib/libmetastock.a include/metastock/Metastock.h include/platform/Classes.h \
  lib/cmake/metastock/metastockConfig.cmake; do
  [[ -f $unpacked/$file ]] || { echo "missing in the zip: $file" >&2; exit 1; }
done

tool=$unpacked/bin/metastock.exe
printf '%s\n' "symbol,name,date,open,high,low,close,volume" \
  "ACM,ACME CORP,2005-03-15,12.25,13,12,12.5,1000000" \
  "ACM,ACME CORP,2005-03-16,12.5,13.5,12.25,13,250" > "$work/prices.csv"
"$wine" "$tool" from-csv "$(windows_path "$work/prices.csv")" "$(windows_path "$work/db")"
listing=$("$wine" "$tool" list --csv "$(windows_path "$work/db")")
expected=$'id,valid,symbol,name,fields,first,last,period\n1,true,ACM,ACME CORP,7,2005-03-15,2005-03-16,D'
[[ $listing == "$expected" ]] || { printf 'list gave:\n%s\n' "$listing" >&2; exit 1; }

cmake -S "$root/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -Dmetastock_DIR="$unpacked/lib/cmake/metastock" > /dev/null
cmake --build "$work/consumer" > /dev/null
mkdir "$work/consumer-db"
"$wine" "$work/consumer/consumer.exe" "$(windows_path "$work/consumer-db")\\"
echo "The zip works."
