#!/usr/bin/env bash
# Builds Tavrel and opens its main window.
#   scripts/run.sh               with a simulated receiver offered as "COM 1" (the default)
#   scripts/run.sh --real-ports  on this machine's own serial ports, without the simulator
# The simulator (tavrel-sim) runs in a private configuration folder, so that the port links
# in ~/.config/tavrel/ports stay untouched, and ends when the window closes. Needs a display.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/run"

# The simulated receiver's line settings: a rate most real receivers of this kind use. The
# message below names no time: how long the scan takes depends on the scan's order and pace,
# which change; the window's status line shows how far it has come.
sim_baud=2400 sim_parity=none sim_data=8 sim_stop=1

usage() {
  sed -n '2,6s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

real_ports=0
for arg in "$@"; do
  case $arg in
    --real-ports) real_ports=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Tavrel is a desktop program; run this in a graphical session (or over ssh -X)." >&2
  exit 1
fi

"$root/scripts/deps.sh" run

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTAVREL_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
targets=(tavrel)
[[ $real_ports -eq 1 ]] || targets+=(tavrel-sim)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if [[ $real_ports -eq 1 ]]; then
  exec "$build/ui/tavrel"
fi

config=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-run.XXXXXX")
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$config"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_CONFIG_HOME=$config
"$build/sim/tavrel-sim" --baud "$sim_baud" --parity "$sim_parity" --data "$sim_data" \
  --stop "$sim_stop" --com 1 --config-dir "$config" &
sim_pid=$!

# The simulator makes the link for "COM 1" once its pseudo-terminal is up.
for _ in $(seq 50); do
  [[ -L "$config/tavrel/ports/com1" ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_pid=
    echo "run.sh: the receiver simulator did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -L "$config/tavrel/ports/com1" ]] || { echo "run.sh: no COM 1 link from the simulator" >&2; exit 1; }

echo "Simulated receiver on COM 1 at $sim_baud baud, parity $sim_parity, $sim_data data bits," \
  "$sim_stop stop bit. Choose OK to find it; the status line shows the setting being tried" \
  "and how far the scan has come."
"$build/ui/tavrel"
