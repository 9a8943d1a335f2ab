#!/usr/bin/env bash
# Renders the windows to PNG files under Xvfb, into build/screenshots/png: the main window at
# start and in "Set Receiver To:" mode, the three outcomes of the Results window and the About
# window. Then copies the main window and the successful Results window into docs/ for the
# README.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/screenshots"
out="$build/png"

if ! command -v xvfb-run >/dev/null; then
  echo "screenshots.sh: needs xvfb-run (Debian packages xvfb and xauth)" >&2
  exit 1
fi
"$root/scripts/deps.sh" run

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTAVREL_BUILD_BENCH=OFF -DTAVREL_BUILD_SIM=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target tavrel-screenshots

rm -rf "$out"
mkdir -p "$out"
config=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-shots.XXXXXX")
trap 'rm -rf "$config"' EXIT
# A 96 dpi screen, as the windows' pixel sizes assume.
XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$build/ui/tavrel-screenshots" "$out"

mkdir -p "$root/docs"
cp "$out/main-start.png" "$root/docs/main-window.png"
cp "$out/results-success.png" "$root/docs/results-success.png"
echo "copied main-window.png and results-success.png to $root/docs"
