#!/usr/bin/env bash
# Installs the Debian packages that a build needs, and only those that are missing.
#   deps.sh run    what building and running the tool needs
#   deps.sh test   that, plus what every test configuration needs (clang, mingw-w64, Wine, Xvfb,
#                  xprop and xdotool for the window test on an X server, ser2net and
#                  python3-serial (pyserial's example RFC 2217 server) for the network port
#                  tests, and for the packages' check dpkg-dev (dpkg-shlibdeps), lintian,
#                  desktop-file-utils, man-db, bash-completion and groff; and ccache, which
#                  the build compiles through when it is there, so that on a machine that keeps
#                  its cache between runs the test command compiles only what is new to it)
set -euo pipefail

want=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev fonts-liberation
      libcli11-dev nlohmann-json3-dev)
if [[ "${1:-run}" == test ]]; then
  want+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
         g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth x11-utils xdotool ser2net
         dpkg-dev lintian desktop-file-utils man-db bash-completion groff python3-serial nsis ccache)
fi

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
