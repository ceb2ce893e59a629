#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF
exec "$root/build/src/vt4App/vantaro-package" "$@"
