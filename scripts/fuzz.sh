#!/usr/bin/env bash
# scripts/fuzz.sh SECONDS: builds the libFuzzer targets (build/fuzz, configured as the test
# command's fuzz configuration) and runs each for SECONDS, one after another, each on its seeds
# and on what earlier runs found. Prints per target the inputs it executed and the crashes it
# found; exits 1 when any target crashed (each crash's input is kept in
# build/fuzz/fuzz-findings/<target>/), 2 on a wrong argument or a failed build.
# A crash ends that target's run; run the target on the kept input to see it again.
set -uo pipefail

if [[ $# -ne 1 || ! $1 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS  (how long each target runs)" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir="$root/build/fuzz"

echo "=== [fuzz] configure and build"
mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTAVREL_FUZZ=ON -DTAVREL_BUILD_UI=OFF \
  -DTAVREL_BUILD_BENCH=OFF -DTAVREL_BUILD_SIM=OFF >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; exit 2; }
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets || exit 2

# One line per target, written by tests/fuzz/CMakeLists.txt: name, longest input, the folder of
# what was found, the folder of the seeds.
list="$dir/tests/fuzz/fuzz_targets.txt"
[[ -s $list ]] || { echo "no fuzz targets listed in $list" >&2; exit 2; }

results=()
crashed=0
while read -r name max_len found seeds; do
  findings="$dir/fuzz-findings/$name"
  mkdir -p "$found" "$findings"
  log="$findings/last-run.log"
  before=$(find "$findings" -type f ! -name '*.log' | wc -l)
  echo "=== [$name] $seconds s"
  "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$found" "$seeds" </dev/null >"$log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  after=$(find "$findings" -type f ! -name '*.log' | wc -l)
  crashes=$((after - before))
  # A run that ends in error without leaving an input (it could not start) counts too.
  if [[ $status -ne 0 && $crashes -eq 0 ]]; then crashes=1; fi
  if [[ $crashes -gt 0 ]]; then
    crashed=1
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$log" | head -5
    echo "    (the whole output: $log)"
  fi
  results+=("$(printf '%-26s %12s executions  %d crashes' "$name" "${execs:-?}" "$crashes")")
done <"$list"

echo "=== [fuzz] $seconds s per target"
printf '%s\n' "${results[@]}"
exit $crashed
