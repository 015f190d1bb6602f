#!/usr/bin/env bash
# Times `metastock copy` against `cp -r` followed by `sync` (the durable copy
# a careful user makes, which is what the tool promises) and plain `cp -r` of
# the same folder, side by side in one run, on the largest database the
# format holds: 255 securities of 65534 records each (about 400 MB). Page
# cache warm, a sync before each run, one warm-up, median of 5 runs each; peak
# resident size from /usr/bin/time -v. Then to-csv and from-csv of the same
# data, in records per second; from-csv of the table grouped by symbol (as
# to-csv writes it) and of the same rows sorted by date, side by side. Every
# 7-field record holds an open interest; the copy and the database that
# to-csv then from-csv give back are compared with the source byte for byte.
#
#   bench/cli_copy.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the built tree (default build); WORK_DIR gets the data
# (default a new folder under /tmp) and is removed at the end. It needs about
# 3.5 GB free.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/cli/metastock
make_database=$build/bench/make_database
[[ -x $tool && -x $make_database ]] || { echo "build first: cmake --build $build" >&2; exit 1; }
source scripts/packages.sh
ensure_packages time  # /usr/bin/time -v for the peak resident size

work=${2:-$(mktemp -d /tmp/metastock-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
((free_kb > 3600000)) || { echo "need about 3.5 GB free in $work" >&2; exit 1; }

securities=255 records=65534
total=$((securities * records))
echo "Making $securities securities x $records records ..."
"$make_database" "$work/src" $securities $records
echo "Database: $(du -sh "$work/src" | cut -f1), $total price records"
cat "$work/src"/* > /dev/null  # warm the page cache

# Seconds that a command takes, with the target removed and the disk
# settled before it starts.
seconds() {
    rm -rf "$work/dst"
    sync
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
millions_per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.2f", n / s / 1e6 }'; }
peak_rss_kb() {
    rm -rf "$work/dst"
    /usr/bin/time -v "$@" 2>&1 > /dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

cp_sync() { cp -r "$1" "$2" && sync; }
# One warm-up of each, then five runs each, taken in turns.
seconds cp -r "$work/src" "$work/dst" > /dev/null
seconds cp_sync "$work/src" "$work/dst" > /dev/null
seconds "$tool" copy "$work/src" "$work/dst" > /dev/null
cp_times=() sync_times=() tool_times=()
for run in 1 2 3 4 5; do
    cp_times+=("$(seconds cp -r "$work/src" "$work/dst")")
    sync_times+=("$(seconds cp_sync "$work/src" "$work/dst")")
    tool_times+=("$(seconds "$tool" copy "$work/src" "$work/dst")")
done
cp_median=$(median "${cp_times[@]}")
sync_median=$(median "${sync_times[@]}")
tool_median=$(median "${tool_times[@]}")
copy_rss=$(peak_rss_kb "$tool" copy "$work/src" "$work/dst")
copy_same=$(diff -rq "$work/src" "$work/dst" > /dev/null && echo "byte-identical" || echo "DIFFERENT")

csv_seconds=$(seconds "$tool" to-csv "$work/src" -o "$work/all.csv")
csv_rss=$(peak_rss_kb "$tool" to-csv "$work/src" -o "$work/all.csv")
csv_size=$(du -sh "$work/all.csv" | cut -f1)
from_seconds=$(seconds "$tool" from-csv "$work/all.csv" "$work/dst")
from_rss=$(peak_rss_kb "$tool" from-csv "$work/all.csv" "$work/dst")
csv_same=$(diff -rq "$work/src" "$work/dst" > /dev/null && echo "byte-identical" || echo "DIFFERENT")
(head -1 "$work/all.csv"; tail -n +2 "$work/all.csv" | LC_ALL=C sort -t, -k3,3 -s -T "$work") > "$work/sorted.csv"
sorted_seconds=$(seconds "$tool" from-csv "$work/sorted.csv" "$work/dst")

echo
echo "cp -r runs (s):           ${cp_times[*]}"
echo "cp -r && sync runs (s):   ${sync_times[*]}"
echo "metastock copy runs (s):  ${tool_times[*]}"
printf '%-28s %8s s\n' "cp -r, median" "$cp_median"
printf '%-28s %8s s\n' "cp -r && sync, median" "$sync_median"
printf '%-28s %8s s   %s x cp -r && sync   %s x cp -r   peak RSS %d KB   %s\n' "metastock copy, median" \
    "$tool_median" "$(ratio "$tool_median" "$sync_median")" "$(ratio "$tool_median" "$cp_median")" "$copy_rss" \
    "$copy_same"
printf '%-28s %8s s   %s M records/s   peak RSS %d KB   (%s of CSV)\n' "metastock to-csv" "$csv_seconds" \
    "$(millions_per_second "$total" "$csv_seconds")" "$csv_rss" "$csv_size"
printf '%-28s %8s s   %s M records/s   peak RSS %d KB   round trip %s\n' "metastock from-csv, grouped" \
    "$from_seconds" "$(millions_per_second "$total" "$from_seconds")" "$from_rss" "$csv_same"
printf '%-28s %8s s   %s M records/s   %s x grouped\n' "metastock from-csv, by date" "$sorted_seconds" \
    "$(millions_per_second "$total" "$sorted_seconds")" "$(ratio "$sorted_seconds" "$from_seconds")"
