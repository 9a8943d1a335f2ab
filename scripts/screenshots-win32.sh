#!/usr/bin/env bash
# Renders the Win32 windows of tavrel.exe under Wine on Xvfb into build/wine/screenshots: the
# main window at start, in "Set Receiver To:" mode, scanning and stopped; the warning of a port
# that cannot be opened; the Results window after a success and after a silent receiver; the
# About window. The runs are real, against the receiver simulator behind COM 6 of the build's
# Wine prefix (served by the native peer, as in the Wine tests). Then copies the main window,
# the successful Results window and the About window into docs/ for the README.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native="$root/build/default"
wine_build="$root/build/wine"
out="$wine_build/screenshots"

for tool in xvfb-run convert; do
  command -v "$tool" >/dev/null ||
    { echo "screenshots-win32.sh: needs $tool (scripts/deps.sh test installs it)" >&2; exit 1; }
done
"$root/scripts/deps.sh" test

# The native peer (with the simulator), then the cross build with the peer's path.
if [[ ! -f $native/CMakeCache.txt ]]; then
  mkdir -p "$native"
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >"$native/configure.log" 2>&1 || { cat "$native/configure.log" >&2; exit 1; }
fi
cmake --build "$native" -j "$(nproc)" --target tavrel-wine-peer
mkdir -p "$wine_build"
cmake -S "$root" -B "$wine_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DTAVREL_WINE_PEER="$native/tests/wine/tavrel-wine-peer" >"$wine_build/configure.log" 2>&1 ||
  { cat "$wine_build/configure.log" >&2; exit 1; }
cmake --build "$wine_build" -j "$(nproc)" --target tavrel tavrel-window-tool

rm -rf "$out"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$wine_build/wine-run.sh" --fresh-server "$wine_build/tests/wine/tavrel-window-tool.exe" \
  shots "Z:${out//\//\\}"
WINEPREFIX="$wine_build/wineprefix" wineserver -k 2>/dev/null || true

for bmp in "$out"/*.bmp; do
  convert "$bmp" "${bmp%.bmp}.png"
  rm "$bmp"
done
mkdir -p "$root/docs"
for shot in win32-main-start win32-results-success win32-about; do
  cp "$out/$shot.png" "$root/docs/$shot.png"
done
echo "copied win32-main-start.png, win32-results-success.png and win32-about.png to $root/docs"
