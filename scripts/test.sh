#!/usr/bin/env bash
# Builds every configuration that the tests need and runs all of them:
#   default  warnings as errors; unit, device, e2e and ui tests (Qt on the offscreen platform)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer; unit, device and e2e tests
#   tsan     ThreadSanitizer; unit, device and e2e tests
#   fuzz     clang + libFuzzer; a bounded run of each fuzz target (scripts/fuzz.sh runs longer)
#   wine     the Windows build (mingw-w64) of the serial library, link, detector, tavrel-cli.exe
#            and the window program tavrel.exe, under Wine (the windows on Xvfb)
# and the packages, each counted as one test: after default's tests the Debian package made from
# that build, installed with apt-get, tried and removed; after wine's the Windows zip, with
# tavrel-cli.exe run from it under Wine, and the Windows installer, installed silently under
# Wine, both programs started from where it put them, and uninstalled again
# (scripts/package_check.sh). Before them, one check of the tree: no two paths differ only in
# case (scripts/path_case_check.sh).
# TAVREL_TEST_CONFIGS="default tsan" runs a subset. Ends with "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
configs=${TAVREL_TEST_CONFIGS:-default asan tsan fuzz wine}
"$root/scripts/deps.sh" test || { echo "dependency set-up failed"; exit 1; }

jobs=$(nproc)
total_passed=0
total_failed=0
broken=()

# configure_and_build <name> <cmake args...>
configure_and_build() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "=== [$name] configure and build"
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
}

# run_tests <name> <ctest args...>: runs ctest and adds its counts to the totals.
run_tests() {
  local name=$1; shift
  local dir="$root/build/$name" log
  log=$(mktemp)
  echo "=== [$name] tests"
  (cd "$dir" && ctest --output-on-failure --no-tests=error "$@") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local line passed failed all
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [[ -z "$line" ]]; then
    broken+=("$name: no test summary")
    return
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((all - failed))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  [[ $status -eq 0 ]] || broken+=("$name: ctest exit $status")
}

# run_check <name> <command...>: one more test in the totals, passed when the command succeeds.
run_check() {
  local name=$1; shift
  echo "=== [$name]"
  if "$@"; then
    total_passed=$((total_passed + 1))
  else
    total_failed=$((total_failed + 1))
    broken+=("$name failed")
  fi
}

# The tree itself: no two paths that a case-insensitive checkout would take for one.
run_check "tree: paths differ by more than case" "$root/scripts/path_case_check.sh" "$root"

for config in $configs; do
  case $config in
    default)
      if configure_and_build default -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_WERROR=ON; then
        QT_QPA_PLATFORM=offscreen run_tests default -j 4 -LE 'wine|fuzz'
        run_check "default: Debian package" "$root/scripts/package_check.sh" deb "$root/build/default"
      else broken+=("default: build failed"); fi ;;
    asan)
      if configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DTAVREL_WERROR=ON \
           -DTAVREL_SANITIZE=address,undefined -DTAVREL_BUILD_UI=OFF -DTAVREL_BUILD_BENCH=OFF; then
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
          run_tests asan -j 4 -L 'unit|device|e2e'
      else broken+=("asan: build failed"); fi ;;
    tsan)
      if configure_and_build tsan -DCMAKE_BUILD_TYPE=Debug -DTAVREL_WERROR=ON \
           -DTAVREL_SANITIZE=thread -DTAVREL_BUILD_UI=OFF -DTAVREL_BUILD_BENCH=OFF; then
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
          run_tests tsan -j 4 -L 'unit|device|e2e'
      else broken+=("tsan: build failed"); fi ;;
    fuzz)
      # Only the fuzz target and what it links: the whole project under clang is slow and the
      # fuzz label runs nothing else.
      fuzz_dir="$root/build/fuzz"
      echo "=== [fuzz] configure and build"
      mkdir -p "$fuzz_dir"
      if cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DCMAKE_CXX_COMPILER=clang++ -DTAVREL_FUZZ=ON -DTAVREL_BUILD_UI=OFF \
           -DTAVREL_BUILD_BENCH=OFF -DTAVREL_BUILD_SIM=OFF >"$fuzz_dir/configure.log" 2>&1 ||
           { cat "$fuzz_dir/configure.log"; false; }; then
        if cmake --build "$fuzz_dir" -j "$jobs" --target fuzz_targets; then
          run_tests fuzz -L fuzz
        else broken+=("fuzz: build failed"); fi
      else broken+=("fuzz: configure failed"); fi ;;
    wine)
      # The Windows programs reach their serial lines through a native peer (it holds the
      # pty masters and runs the receiver simulator): taken from the default build when that
      # exists, else from a small native build of its own. A fresh Wine prefix every run.
      native="$root/build/default"
      if [[ ! -f "$native/CMakeCache.txt" ]]; then
        native="$root/build/wine-native"
        mkdir -p "$native"
        cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DTAVREL_WERROR=ON -DTAVREL_BUILD_UI=OFF -DTAVREL_BUILD_BENCH=OFF \
          >"$native/configure.log" 2>&1 || cat "$native/configure.log"
      fi
      peer="$native/tests/wine/tavrel-wine-peer"
      rm -rf "$root/build/wine/wineprefix"
      if cmake --build "$native" -j "$jobs" --target tavrel-wine-peer &&
         configure_and_build wine -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_WERROR=ON \
           -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DTAVREL_WINE_PEER="$peer" \
           -DTAVREL_BUILD_UI=ON; then
        run_tests wine -L wine
        run_check "wine: Windows zip" "$root/scripts/package_check.sh" zip "$root/build/wine"
        run_check "wine: Windows installer" \
          "$root/scripts/package_check.sh" installer "$root/build/wine"
      else broken+=("wine: build failed"); fi
      # The prefix's server lingers a little after its last program; end it now.
      WINEPREFIX="$root/build/wine/wineprefix" wineserver -k 2>/dev/null || true ;;
    *) broken+=("unknown configuration $config") ;;
  esac
done

for problem in "${broken[@]}"; do echo "problem: $problem"; done
echo "tests: $total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 && ${#broken[@]} -eq 0 ]]
