#!/usr/bin/env bash
# Builds every configuration that the tests need and runs all of them:
#   default  warnings as errors; unit, device, e2e and ui tests (Qt on the offscreen platform)
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer; unit, device and e2e tests
#   tsan     ThreadSanitizer; unit, device and e2e tests
#   wine     the Windows build (mingw-w64) of the serial library, link, detector, tavrel-cli.exe
#            and the window program tavrel.exe, under Wine (the windows on Xvfb)
#   fuzz     clang + libFuzzer; a bounded run of each fuzz target (scripts/fuzz.sh runs longer)
# and the packages, each counted as one test: after default's tests the Debian package made from
# that build, installed with apt-get, tried and removed; after wine's the Windows zip, with
# tavrel-cli.exe run from it under Wine, and the Windows installer, installed silently under
# Wine, both programs started from where it put them, and uninstalled again
# (scripts/package_check.sh). Before them, one check of the tree: no two paths differ only in
# case (scripts/path_case_check.sh).
#
# The configurations build one at a time, in that order, each on every core. A configuration's
# tests and package check run while the next one builds: they mostly wait on real-time scans.
# A line marks each phase as it ends; each configuration's whole output is printed when it is
# done, and a table of every phase's wall and CPU time comes before the closing line.
# TAVREL_TEST_CONFIGS="default tsan" runs a subset. Ends with "N passed, N failed".
set -uo pipefail
# Job control: each configuration's job is a process group of its own, so that an interrupt can
# end it with everything it started.
set -m

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
configs=${TAVREL_TEST_CONFIGS:-default asan tsan wine fuzz}
"$root/scripts/deps.sh" test || { echo "dependency set-up failed"; exit 1; }

jobs=$(nproc)
total_passed=0
total_failed=0
broken=()

# This run's logs, build turns, phase times and results.
state="$root/build/.test-run"
rm -rf "$state"
mkdir -p "$state"
# The run's own output, for the phase lines that jobs write while their output goes to a log.
exec 3>&1

# say <line>: one line on the run's output now, never inside another job's log as it is printed.
say() {
  { flock 8; echo "$*" >&3; } 8>>"$state/output.lock"
}

# read_cpu: sets cpu_now to the CPU seconds (user + system) of the finished children of this
# shell: a job's builds, ctest and checks, with everything they waited for. (times runs in this
# shell: in a pipe or $(...) it would run in a subshell, which has no children of its own.)
read_cpu() {
  local file="$state/times.$BASHPID"
  times >"$file"
  cpu_now=$(tail -1 "$file" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] }
    printf "%d\n", total
  }')
}

# 5m07s
duration() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# Phases of the configuration that this job runs: "configure and build", "tests",
# "package check". begin_phase ends the one before; end_phase records it in the log, in the run's
# table and on the run's output.
phase=""
begin_phase() {
  end_phase
  phase=$1
  phase_wall=$SECONDS
  read_cpu
  phase_cpu=$cpu_now
  say "--- $config: $phase"
}
end_phase() {
  [[ -n $phase ]] || return 0
  read_cpu
  local wall=$((SECONDS - phase_wall)) cpu=$((cpu_now - phase_cpu))
  local line
  line=$(printf '%-8s %-20s %8s wall %8s CPU' "$config" "$phase" "$(duration $wall)" \
    "$(duration $cpu)")
  echo "=== $line"
  echo "$line" >>"$state/phases"
  say "--- $config: $phase done, $(duration $wall) wall, $(duration $cpu) CPU"
  phase=""
}

# Builds take turns in the order of $configs: a job starts building once the job before it has
# finished its build (its tests have started, or it has ended).
pass_turn() {
  touch "$state/$config.built"
}
wait_for() {
  while [[ ! -e "$state/$1" ]]; do sleep 1; done
}

# build <cmake --build args...>: a build at low priority. It runs beside the previous
# configuration's tests, whose scans keep real time: the compilers take only what they leave.
build() {
  nice -n 10 cmake --build "$@"
}

# configure_and_build <name> <cmake args...>
configure_and_build() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "=== [$name] configure and build"
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  build "$dir" -j "$jobs"
}

# run_tests <name> <ctest args...>: runs ctest and adds its counts to the totals. The build is
# over when the tests start: the next configuration may build.
run_tests() {
  local name=$1; shift
  pass_turn
  begin_phase tests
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
  [[ -z $phase || $phase == "package check" ]] || begin_phase "package check"
  echo "=== [$name]"
  if "$@"; then
    total_passed=$((total_passed + 1))
  else
    total_failed=$((total_failed + 1))
    broken+=("$name failed")
  fi
}

# The tree itself: no two paths that a case-insensitive checkout would take for one.
config=tree
run_check "tree: paths differ by more than case" "$root/scripts/path_case_check.sh" "$root"

# run_config <config>: one configuration's build, tests and package check, as one job. Its
# counts and problems go to $state/<config>.result for the run's totals.
run_config() {
  config=$1
  total_passed=0
  total_failed=0
  broken=()
  begin_phase "configure and build"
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
        if build "$fuzz_dir" -j "$jobs" --target fuzz_targets; then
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
      if build "$native" -j "$jobs" --target tavrel-wine-peer &&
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
  end_phase
  pass_turn
  {
    echo "$total_passed $total_failed"
    printf '%s\n' "${broken[@]}"
  } >"$state/$config.result"
}

# One job per configuration, all started now; each waits for its turn to build. wine builds its
# native peer in build/default when that exists, so after a default job it also waits for that
# job's end (its package check builds there too): two builds never share a folder.
declare -A job_config=()
before=""
started=" "
for config in $configs; do
  (
    [[ -z $before ]] || wait_for "$before.built"
    [[ $config != wine || $started != *" default "* ]] || wait_for default.done
    run_config "$config"
  ) >"$state/$config.log" 2>&1 </dev/null &
  job_config[$!]=$config
  before=$config
  started+="$config "
done
config=run

end_jobs() {
  local pid
  for pid in "${!job_config[@]}"; do kill -- "-$pid" 2>/dev/null; done
  exit 130
}
trap end_jobs INT TERM

# Each configuration's output, whole, as its job ends; then its counts into the totals.
while ((${#job_config[@]} > 0)); do
  ended=""
  wait -n -p ended "${!job_config[@]}"
  [[ -n $ended ]] || break
  done_config=${job_config[$ended]}
  unset "job_config[$ended]"
  touch "$state/$done_config.done"
  { flock 8; cat "$state/$done_config.log"; } 8>>"$state/output.lock"
  if [[ -f "$state/$done_config.result" ]]; then
    {
      read -r passed failed
      total_passed=$((total_passed + passed))
      total_failed=$((total_failed + failed))
      while IFS= read -r problem; do [[ -z $problem ]] || broken+=("$problem"); done
    } <"$state/$done_config.result"
  else
    broken+=("$done_config: ended without a result")
  fi
done

read_cpu
echo "phases (wall, CPU):"
sed 's/^/  /' "$state/phases" 2>/dev/null
printf '  %-8s %-20s %8s wall %8s CPU\n' all "whole run" "$(duration $SECONDS)" \
  "$(duration "$cpu_now")"
for problem in "${broken[@]}"; do echo "problem: $problem"; done
echo "tests: $total_passed passed, $total_failed failed"
[[ $total_failed -eq 0 && ${#broken[@]} -eq 0 ]]
