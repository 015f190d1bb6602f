#!/usr/bin/env bash
# A copy onto a failing disk, under Wine: the file size limit of the Linux
# process that Wine runs in makes WriteFile fail part-way, as a full disk does
# on Windows. The tool must report the write that failed, naming the file,
# exit with 1, and leave no MASTER behind.
#
#   failed-write.sh TOOL.exe WINE
set -euo pipefail
tool=$1 wine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Windows name of a path of this machine (Wine's drive Z: is /).
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# A wine server that runs outside the limit, for the registry it saves; it
# stays 30 s after its last client. One that is already running is kept.
"$(dirname "$wine")/wineserver" -p30 2>/dev/null || true

# One security of 3000 records: a price file of about 84 KB.
{
    echo "symbol,name,date,open,high,low,close,volume"
    for ((i = 0; i < 3000; i++)); do
        printf 'FULL,FULL DISK,%d-%02d-%02d,1,2,0.5,1.5,100\n' $((1990 + i / 300)) $((1 + i / 25 % 12)) $((1 + i % 25))
    done
} > "$work/prices.csv"
"$wine" "$tool" from-csv "$(windows_path "$work/prices.csv")" "$(windows_path "$work/src")"

status=0
(
    trap '' XFSZ   # ignored, so that a write past the limit fails instead of killing
    ulimit -f 32   # KiB
    exec "$wine" "$tool" copy "$(windows_path "$work/src")" "$(windows_path "$work/dst")"
) > "$work/out" 2> "$work/err" || status=$?

cat "$work/err"
[[ $status -eq 1 ]] || { echo "exit status $status, expected 1" >&2; exit 1; }
grep -q '^metastock: Cannot write to file Z:.*\\F1\.dat: ' "$work/err" || { echo "no write error naming F1.dat" >&2; exit 1; }
[[ ! -e $work/dst/MASTER ]] || { echo "MASTER written after a failed write" >&2; exit 1; }
echo "The failed write was reported."
