#!/usr/bin/env bash
# Makes the packages from a build folder and tries them as a user would:
#   package_check.sh deb BUILD   the Debian package (BUILD: a Linux build, e.g. build/default):
#                                made with cpack, installed with apt-get, then tavrel-cli
#                                --version, man -w for each page, desktop-file-validate on the
#                                installed entry, the bash completion loaded, lintian (errors
#                                fail, the rest is shown); removed again, and nothing of it left
#   package_check.sh zip BUILD   the Windows zip (BUILD: the mingw-w64 cross build, e.g.
#                                build/wine): made with cpack, unpacked, and tavrel-cli.exe
#                                --version and ports run from it under Wine
# Installing needs root (sudo is used when not root). Ends with "package check KIND: passed"
# or "package check KIND: failed (why)"; exit status 0 or 1.
set -uo pipefail

kind=${1:-}
build=${2:-}
if [[ $kind != deb && $kind != zip ]] || [[ -z $build ]]; then
  sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
build=$(cd "$build" && pwd) || exit 2

fail() {
  echo "package check $kind: failed ($*)"
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no configured build in $build"

# The programs the install rules name, built as they are in the build folder's configuration.
targets() {
  local have=() t all
  all=$(ninja -C "$build" -t targets all 2>/dev/null)
  for t in "$@"; do
    grep -q "^$t: phony" <<<"$all" && have+=("$t")
  done
  cmake --build "$build" -j "$(nproc)" --target "${have[@]}" >/dev/null ||
    fail "building ${have[*]}"
}

check_deb() {
  targets tavrel tavrel-cli tavrel-sim
  rm -f "$build"/tavrel_*.deb
  (cd "$build" && cpack -G DEB >cpack-deb.log 2>&1) || { cat "$build/cpack-deb.log"; fail "cpack -G DEB"; }
  local deb
  deb=$(ls "$build"/tavrel_"$version"_*.deb 2>/dev/null | head -1)
  [[ -f $deb ]] || fail "no tavrel_${version}_*.deb in $build"
  echo "made $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"
  dpkg-deb --field "$deb" Package Version Architecture Depends

  if dpkg-query -W -f='${Status}' tavrel 2>/dev/null | grep -q 'install ok installed'; then
    fail "a package tavrel is installed on this machine already; remove it first"
  fi
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  remove() { "${sudo[@]}" apt-get remove --purge -y -qq tavrel >/dev/null 2>&1; }
  trap remove EXIT
  "${sudo[@]}" apt-get install -y -qq "$deb" >"$build/apt-install.log" 2>&1 ||
    { cat "$build/apt-install.log"; fail "apt-get install $deb"; }
  local files
  files=$(dpkg -L tavrel) || fail "dpkg -L tavrel"

  local out
  out=$(/usr/bin/tavrel-cli --version) || fail "tavrel-cli --version"
  [[ $out == "tavrel-cli $version" ]] || fail "tavrel-cli --version said '$out'"
  echo "installed: $out"
  local page
  for page in tavrel-cli tavrel-sim $(grep -qx /usr/bin/tavrel <<<"$files" && echo tavrel); do
    out=$(man -w "$page") || fail "man -w $page"
    echo "man -w $page: $out"
  done
  if grep -qx /usr/bin/tavrel <<<"$files"; then
    local entry=/usr/share/applications/tavrel.desktop
    [[ -f $entry ]] || fail "no $entry"
    desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
    echo "desktop-file-validate $entry: no findings"
    [[ -f /usr/share/icons/hicolor/48x48/apps/tavrel.png ]] || fail "no icon"
  fi
  local completion=/usr/share/bash-completion/completions/tavrel-cli
  bash -c "source /usr/share/bash-completion/bash_completion && source $completion &&
           complete -p tavrel-cli" >/dev/null 2>&1 || fail "bash completion $completion"
  /usr/bin/tavrel-sim --help >/dev/null || fail "tavrel-sim --help"

  # lintian: errors fail the check; warnings and the rest are shown.
  local findings
  findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges')
  echo "lintian: ${findings:-no findings}"
  grep -q '^E: ' <<<"$findings" && fail "lintian reports errors"

  remove || fail "apt-get remove --purge tavrel"
  trap - EXIT
  if dpkg-query -W -f='${Status}' tavrel 2>/dev/null | grep -q 'installed'; then
    fail "tavrel still installed after removal"
  fi
  local path left=()
  while read -r path; do
    [[ -f $path || -L $path ]] && left+=("$path")
  done <<<"$files"
  [[ ${#left[@]} -eq 0 ]] || fail "left after removal: ${left[*]}"
  echo "removed; none of its $(wc -l <<<"$files") paths' files left"
}

check_zip() {
  targets tavrel-cli
  rm -f "$build"/tavrel-cli-*.zip
  (cd "$build" && cpack -G ZIP >cpack-zip.log 2>&1) || { cat "$build/cpack-zip.log"; fail "cpack -G ZIP"; }
  local zip name
  name=tavrel-cli-$version-windows-x64
  zip=$build/$name.zip
  [[ -f $zip ]] || fail "no $zip"
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-zip.XXXXXX")
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && cmake -E tar xf "$zip") || fail "unpacking $zip"
  local f
  for f in tavrel-cli.exe README-Windows.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    [[ -f $unpacked/$name/$f ]] || fail "$f missing from $zip"
  done
  echo "made $(basename "$zip"): $(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')"

  # The build's own Wine prefix when the tests made one, else a new one beside it.
  export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
  export WINEDEBUG=-all
  local out
  out=$(cd "$unpacked/$name" && timeout 300 wine tavrel-cli.exe --version 2>/dev/null | tr -d '\r')
  [[ $out == "tavrel-cli $version" ]] || fail "tavrel-cli.exe --version under Wine said '$out'"
  echo "under Wine: $out"
  out=$(cd "$unpacked/$name" && timeout 120 wine tavrel-cli.exe ports 2>/dev/null | tr -d '\r') ||
    fail "tavrel-cli.exe ports under Wine"
  grep -q '^COM 1 ' <<<"$out" || fail "tavrel-cli.exe ports listed no COM 1"
  grep -q '^Serial devices present:' <<<"$out" || fail "tavrel-cli.exe ports listed no devices"
  echo "tavrel-cli.exe ports under Wine:"
  sed 's/^/  /' <<<"$out"
}

"check_$kind"
echo "package check $kind: passed"
