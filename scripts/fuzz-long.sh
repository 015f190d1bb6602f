#!/usr/bin/env bash
# scripts/fuzz-long.sh TARGET SECONDS: runs one fuzz target (fuzz_master,
# fuzz_prices, fuzz_encodings, fuzz_csv, fuzz_journal or fuzz_plan) for
# SECONDS from its corpus in fuzz/corpus/TARGET and the seeds of make_seeds,
# then merges what it found into fuzz/corpus/TARGET, minimised: the smallest
# set of inputs that keeps every feature (libFuzzer -merge=1). A crash, leak
# or timeout stops it with the input under build-fuzz/fuzz/artifacts/. Builds
# in build-fuzz with clang as test.sh does. Prefix it with `nice -n 19` on a
# shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -ne 2 || ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz-long.sh TARGET SECONDS" >&2
  exit 2
fi
target=$1 seconds=$2
corpus=fuzz/corpus/$target
if [[ ! -d $corpus ]]; then
  echo "fuzz-long.sh: no corpus folder $corpus: TARGET is one of $(ls fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi

if [[ ! -f build-fuzz/build.ninja ]]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETASTOCK_SANITIZE=ON \
    -DMETASTOCK_BUILD_FUZZ=ON -DMETASTOCK_BUILD_TESTS=OFF -DMETASTOCK_BUILD_APP=OFF \
    -DMETASTOCK_BUILD_BENCH=OFF -DMETASTOCK_BUILD_PYTHON=OFF
fi
cmake --build build-fuzz --target "$target" make_seeds
fuzzer=build-fuzz/fuzz/$target
artifacts=build-fuzz/fuzz/artifacts
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-long-$target-XXXXXX")
trap 'rm -rf "$work"' EXIT
build-fuzz/fuzz/make_seeds "$work/seeds"
mkdir "$work/found" "$work/merged"

# New inputs go to $work/found; the corpus and the seeds are only read.
ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
  "$work/found" "$corpus" "$work/seeds/${target#fuzz_}"

"$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 \
  "$work/merged" "$corpus" "$work/found" "$work/seeds/${target#fuzz_}"
# The merge is copied beside the corpus first and swapped in only when it
# holds inputs, so that a merge that failed or came out empty never costs
# the corpus. Files are named by the hash of their content.
if [[ -z $(ls -A "$work/merged") ]]; then
  echo "fuzz-long.sh: the merge holds no input; $corpus is left as it was" >&2
  exit 1
fi
staged=$(mktemp -d "$(dirname "$corpus")/.$target-XXXXXX")
cp "$work/merged"/* "$staged"/
mv "$corpus" "$work/old-corpus"
mv "$staged" "$corpus"
echo "fuzz-long.sh: $corpus holds $(ls "$corpus" | wc -l) inputs, $(du -sh "$corpus" | cut -f1)"
