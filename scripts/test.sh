#!/usr/bin/env bash
# Sets up the machine, builds everything with sanitizers and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Continuation chains keep the one rule that makes them safe across threads.
bash "$root/scripts/check-chains.sh" --self-test
bash "$root/scripts/check-chains.sh"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build-tests -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_BUILD_BENCH=ON -DVT_SHARED_LIBS=ON -DVT_WERROR=ON
cd "$root/build-tests"
jobs=$(( $(nproc) * 2 ))
ctest --output-on-failure -j "$jobs" "$@"
