#!/usr/bin/env bash
# Times `metastock append` of one day to each of 255 securities of a
# 255 x 65533 database, durable, side by side in one run with `metastock
# copy` of the same database and with a plain `>>` of the same record bytes
# to the same price files followed by `sync`: the cost of the update should
# follow what it adds, not the database. Page cache warm, a sync before each
# run, median of 5; peak resident size from /usr/bin/time -v. The appended
# database is checked against the same day appended twice (nothing changes)
# and with `metastock check`.
#
#   bench/cli_append.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/cli/metastock
make_database=$build/bench/make_database
[[ -x $tool && -x $make_database ]] || { echo "build first: cmake --build $build" >&2; exit 1; }
source scripts/packages.sh
ensure_packages time

work=${2:-$(mktemp -d /tmp/metastock-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

securities=255 records=65533
echo "Making $securities securities x $records records ..."
"$make_database" "$work/src" $securities $records
# One row a security, the day after its last record, with the values its
# field count stores.
"$tool" list "$work/src" --csv | /usr/bin/python3 -c '
import csv, datetime, sys
rows = csv.reader(sys.stdin)
next(rows)
out = csv.writer(sys.stdout, lineterminator="\n")
out.writerow(["symbol", "name", "date", "open", "high", "low", "close", "volume", "open_interest"])
for row in rows:
    fields, last = int(row[4]), datetime.date.fromisoformat(row[6])
    day = (last + datetime.timedelta(days=1)).isoformat()
    out.writerow([row[2], row[3], day, "10.5" if fields > 5 else "", "11", "10", "10.75", "12345",
                  "77" if fields == 7 else ""])
' > "$work/day.csv"
cat "$work/src"/* > /dev/null

median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# Seconds that a command takes on a fresh copy of the database in db.
timed() {
    rm -rf "$work/db" "$work/dst"
    cp -r "$work/src" "$work/db"
    cat "$work/db"/* > /dev/null
    sync
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
# As many bytes as append writes, a record of 7 values to each price file by
# `>>` (a shell builtin, so no process a file), then sync.
plain_append() {
    for file in "$work/db"/F*.dat; do
        printf '%28s' '' >> "$file"
    done
    sync
}
append_times=() copy_times=() plain_times=()
timed "$tool" append "$work/day.csv" "$work/db" > /dev/null
for run in 1 2 3 4 5; do
    append_times+=("$(timed "$tool" append "$work/day.csv" "$work/db")")
    copy_times+=("$(timed "$tool" copy "$work/db" "$work/dst")")
    plain_times+=("$(timed plain_append)")
done
rm -rf "$work/db" && cp -r "$work/src" "$work/db"
rss=$(/usr/bin/time -v "$tool" append "$work/day.csv" "$work/db" 2>&1 > /dev/null |
      awk -F': ' '/Maximum resident set size/ { print $2 }')
again=$("$tool" append "$work/day.csv" "$work/db")
checked=$("$tool" check "$work/db")

append_median=$(median "${append_times[@]}")
copy_median=$(median "${copy_times[@]}")
plain_median=$(median "${plain_times[@]}")
echo
echo "metastock append runs (s):     ${append_times[*]}"
echo "metastock copy runs (s):       ${copy_times[*]}"
echo ">> then sync runs (s):         ${plain_times[*]}"
printf '%-30s %8s s   %s x copy   %s x >> then sync   peak RSS %d KB\n' "metastock append, median" \
    "$append_median" "$(ratio "$append_median" "$copy_median")" "$(ratio "$append_median" "$plain_median")" "$rss"
printf '%-30s %8s s\n' "metastock copy, median" "$copy_median"
printf '%-30s %8s s\n' ">> then sync, median" "$plain_median"
echo "the same day again: $again"
echo "$checked"
