#!/usr/bin/env bash
# Renders the windows to PNG files under Xvfb, into build/screenshots/png: the main window at
# start, in "Set Receiver To:" mode, scanning (with its progress) and stopped; the three outcomes
# of the Results window; the warnings of a port that cannot be opened and of one lost during a
# scan; and the About window. The runs are real, against the receiver simulator on a
# pseudo-terminal as "COM 1" in a private home folder. Then copies the main window, the scanning
# main window and the successful Results window into docs/ for the README.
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
  -DTAVREL_BUILD_BENCH=OFF -DTAVREL_BUILD_SIM=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target tavrel-screenshots

rm -rf "$out"
mkdir -p "$out"
home=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-shots.XXXXXX")
trap 'rm -rf "$home"' EXIT
# A private home, so the status line names the port links as a user's (~/.config/...) and the
# user's own links stay untouched. A 96 dpi screen, as the windows' pixel sizes assume.
HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$build/ui/tavrel-screenshots" "$out"

mkdir -p "$root/docs"
cp "$out/main-start.png" "$root/docs/main-window.png"
cp "$out/main-scanning.png" "$root/docs/main-scanning.png"
cp "$out/results-success.png" "$root/docs/results-success.png"
echo "copied main-window.png, main-scanning.png and results-success.png to $root/docs"
