#!/usr/bin/env bash
# Coverage of the scan and of "Set Receiver To:" against the simulated receiver on the
# in-process line. Long (a few minutes); not part of the test command.
#   bench/detector/coverage.sh [BUILD_DIR] [PARALLEL]
# BUILD_DIR defaults to build; PARALLEL (default 8) runs that many at once: they mostly sleep.
# COVERAGE_SCAN=quick runs the quick scan instead of the full one.
set -euo pipefail
build=${1:-build}
parallel=${2:-8}
prog=$(realpath "$build/bench/detector/detector_coverage")
[[ -x $prog ]] || { echo "build $prog first" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bauds=(110 300 600 1200 2400 4800 9600 19200 38400)

# One job per line: an ordinal (keeps the table in scan order), then the program's arguments.
jobs() {
  local n=0
  # (No trailing blank on a line: xargs -L would join it to the next.)
  for drop in "" " drop"; do
    for b in "${bauds[@]}"; do
      for p in None Odd Even; do
        for s in 1 2; do printf '%03d detect %s %s %s%s\n' $((n++)) "$b" "$p" "$s" "$drop"; done
      done
    done
  done
  for b in "${bauds[@]}"; do printf '%03d set %s None 1 9600 None 1\n' $((n++)) "$b"; done
  for b in "${bauds[@]}"; do printf '%03d set 9600 None 1 %s None 1\n' $((n++)) "$b"; done
  printf '%03d set 4800 Odd 1 19200 Even 1\n' $((n++))
}

start=$(date +%s)
# A run that fails still prints what it said; the table shows it in its place.
jobs | xargs -P "$parallel" -L 1 bash -c \
  'n=$1; shift; "$0" "$@" > "'"$out"'/$n" 2>&1 || echo "run failed: $*" >> "'"$out"'/$n"' \
  "$prog" || true

echo "Scan: ${COVERAGE_SCAN:-full}"
echo "Detection: receiver setting | its UART with errored bytes | reported | seconds to results"
for n in $(seq -f '%03g' 0 107); do cat "$out/$n"; done
echo
echo "Setting: receiver from | to | outcome | receiver ends at | seconds to results"
for n in $(seq -f '%03g' 108 126); do cat "$out/$n"; done
echo
echo "wall time: $(( $(date +%s) - start )) s"
