#!/usr/bin/env bash
# Makes the packages from a build folder and tries them as a user would:
#   package_check.sh deb BUILD   the Debian package (BUILD: a Linux build, e.g. build/default):
#                                made with cpack, installed with apt-get, then tavrel-cli
#                                --version, man -w for each page, desktop-file-validate on the
#                                installed entry, the bash completion loaded, lintian (errors
#                                fail, the rest is shown); removed again, and nothing of it left
#   package_check.sh zip BUILD   the Windows zip (BUILD: the mingw-w64 cross build, e.g.
#                                build/wine): made with cpack, unpacked, tavrel.exe and
#                                tavrel-cli.exe in it, and tavrel-cli.exe --version and ports run
#                                from it under Wine
#   package_check.sh installer BUILD   the Windows installer (NSIS, from the same build):
#                                installed silently under Wine (on Xvfb), the installed
#                                tavrel.exe started until its main window shows and closed again,
#                                the installed tavrel-cli.exe --version, the Start-menu entry and
#                                the registered uninstaller looked at; uninstalled silently, and
#                                nothing of it left
# Installing the Debian package needs root (sudo is used when not root). Ends with "package
# check KIND: passed" or "package check KIND: failed (why)"; exit status 0 or 1.
set -uo pipefail

kind=${1:-}
build=${2:-}
if [[ $kind != deb && $kind != zip && $kind != installer ]] || [[ -z $build ]]; then
  sed -n '2,20s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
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
  targets tavrel tavrel-cli
  rm -f "$build"/tavrel-*.zip
  (cd "$build" && cpack -G ZIP >cpack-zip.log 2>&1) || { cat "$build/cpack-zip.log"; fail "cpack -G ZIP"; }
  local zip name
  name=tavrel-$version-windows-x64
  zip=$build/$name.zip
  [[ -f $zip ]] || fail "no $zip"
  unpacked=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-zip.XXXXXX")
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && cmake -E tar xf "$zip") || fail "unpacking $zip"
  local f
  for f in tavrel.exe tavrel-cli.exe README-Windows.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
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

# Runs a Windows program under Wine with its output, Wine's and the program's, in a log.
wine_quiet() {
  wine "$@" >>"$build/installer-wine.log" 2>&1 </dev/null
}

check_installer() {
  command -v makensis >/dev/null || fail "makensis is missing (Debian package nsis)"
  command -v xvfb-run >/dev/null || fail "xvfb-run is missing (Debian packages xvfb, xauth)"
  if [[ -z ${TAVREL_INSTALLER_DISPLAY:-} ]]; then
    # Again on an X server of its own: the window program needs a display.
    TAVREL_INSTALLER_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
      "${BASH_SOURCE[0]}" installer "$build"
  fi
  targets tavrel tavrel-cli
  rm -f "$build"/tavrel-*-windows-x64.exe
  (cd "$build" && cpack -G NSIS >cpack-nsis.log 2>&1) || { cat "$build/cpack-nsis.log"; fail "cpack -G NSIS"; }
  local setup=$build/tavrel-$version-windows-x64.exe
  [[ -f $setup ]] || fail "no $setup"
  echo "made $(basename "$setup") ($(du -k "$setup" | cut -f1) KiB)"

  # A prefix of its own, so that nothing an earlier test left there counts as installed.
  export WINEPREFIX=$build/installer-prefix
  export WINEDEBUG=-all
  rm -rf "$WINEPREFIX" "$build/installer-wine.log"
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  WINEDLLOVERRIDES='mscoree,mshtml=' wine_quiet wineboot -i
  wineserver -p10 >/dev/null 2>&1 </dev/null || true

  local dir="$WINEPREFIX/drive_c/Program Files/Tavrel"
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrel'
  timeout 300 wine "$setup" /S >>"$build/installer-wine.log" 2>&1 </dev/null ||
    fail "silent install of $(basename "$setup")"
  wineserver -w
  local f
  for f in tavrel.exe tavrel-cli.exe README-Windows.txt LICENSE.txt Uninstall.exe; do
    [[ -f $dir/$f ]] || fail "$f missing from $dir"
  done
  echo "installed: $(cd "$dir" && ls | tr '\n' ' ')"
  local link
  link=$(find "$WINEPREFIX/drive_c" -ipath '*Start Menu*' -iname 'Tavrel.lnk' | head -1)
  [[ -n $link ]] || fail "no Start-menu entry Tavrel.lnk"
  echo "Start menu: ${link#"$WINEPREFIX/drive_c/"}"
  local uninstall
  uninstall=$(wine reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r' |
              sed -n 's/.*REG_SZ[[:space:]]*//p')
  [[ $uninstall == *Uninstall.exe* ]] || fail "no uninstaller registered under $key"
  echo "registered uninstaller: $uninstall"

  local out
  out=$(cd "$dir" && timeout 120 wine tavrel-cli.exe --version 2>/dev/null | tr -d '\r')
  [[ $out == "tavrel-cli $version" ]] || fail "installed tavrel-cli.exe --version said '$out'"
  echo "installed: $out"
  # The window program, as the Start-menu entry starts it: its main window must come up.
  (cd "$dir" && wine tavrel.exe >>"$build/installer-wine.log" 2>&1 </dev/null &)
  local shown=
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Tavrel": '; then shown=1; break; fi
    sleep 0.1
  done
  [[ -n $shown ]] || fail "the installed tavrel.exe showed no main window"
  echo "the installed tavrel.exe shows its main window"
  # Closed as its title bar's button would (WM_CLOSE), so it ends on its own.
  wine_quiet taskkill /im tavrel.exe
  for _ in $(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Tavrel": ' || break
    sleep 0.1
  done
  xwininfo -root -tree 2>/dev/null | grep -q '"Tavrel": ' && fail "tavrel.exe did not close"

  # The uninstaller copies itself away and runs from there; wait for it to finish.
  wine_quiet "$dir/Uninstall.exe" /S || fail "silent uninstall"
  for _ in $(seq 1 300); do
    [[ -e $dir ]] || break
    sleep 0.1
  done
  wineserver -w
  [[ ! -e $dir ]] || fail "left after uninstall: $(find "$dir" | tr '\n' ' ')"
  [[ ! -e $link ]] || fail "left after uninstall: the Start-menu entry"
  wine reg query "$key" >/dev/null 2>&1 && fail "left after uninstall: the registry key $key"
  echo "uninstalled; no file, Start-menu entry or registry key of it left"
}

"check_$kind"
echo "package check $kind: passed"
