#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <dir> [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
# Headers added since the last configure must reach moc: let automoc look again (it is cheap).
find "$root/$dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$root/$dir"
