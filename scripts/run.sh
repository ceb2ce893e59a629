#!/usr/bin/env bash
# Sets up the machine, builds the program and the cloud simulator, and starts the program.
# Unless the caller names a cloud host (--host or -h), the cloud simulator is started in the
# background on a free 127.0.0.1 port and the program talks to it over plain http; the
# simulator is stopped when the program ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF
program="$root/build/src/vt4App/vantaro-package"
# Register driver libraries (the stand-ins) are built beside the program.
drivers="$root/build/simulators/kkt-drivers"

# Without a display the window is drawn offscreen, so the program still starts.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run.sh: no DISPLAY or WAYLAND_DISPLAY: QT_QPA_PLATFORM=offscreen" >&2
  export QT_QPA_PLATFORM=offscreen
fi

for arg in "$@"; do
  case "$arg" in
    --host|--host=*|-h) exec "$program" --kkt-driver-dir "$drivers" "$@" ;;
  esac
done

simulator="$root/build/simulators/cloud/vt-cloud-simulator"
portfile="$(mktemp)"
"$simulator" --port 0 >"$portfile" &
simulator_pid=$!
trap 'kill "$simulator_pid" 2>/dev/null || true; wait "$simulator_pid" 2>/dev/null || true; rm -f "$portfile"' EXIT

port=""
for _ in $(seq 1 100); do
  port="$(head -n 1 "$portfile" 2>/dev/null || true)"
  [[ "$port" =~ ^[0-9]+$ ]] && break
  kill -0 "$simulator_pid" 2>/dev/null || break
  sleep 0.1
done
if ! [[ "$port" =~ ^[0-9]+$ ]]; then
  echo "the cloud simulator did not start" >&2
  exit 1
fi
echo "Cloud simulator on 127.0.0.1:$port (domain \"demo\", PIN 1111)"
echo "Add an order from another terminal: bash scripts/add-order.sh $port"

status=0
"$program" --host "127.0.0.1:$port" --use-http --kkt-driver-dir "$drivers" "$@" || status=$?
exit "$status"
