#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <dir> [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
# The cache lives outside the checkout, in a folder of its own (unless the caller names one), so a
# fresh clone on the same machine reuses what earlier builds there compiled. Its size limit is kept
# in that folder's own settings: any ccache run there, not only this script's, then keeps room for
# the sanitizer, release and bench trees together instead of trimming to ccache's 5 GB default.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantaro-ccache}"
mkdir -p "$CCACHE_DIR"
if command -v ccache >/dev/null; then
  ccache --max-size "${CCACHE_MAXSIZE:-25G}" >/dev/null
fi
export CCACHE_BASEDIR="$root"
# Debug information names the build folder; leaving it out of the hash lets clones elsewhere hit.
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# On a miss, take the headers from the compiler's dependency file instead of running the
# preprocessor first: that run made every new compile half as slow again.
export CCACHE_DEPEND=true
cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
# Headers added since the last configure must reach moc: let automoc look again (it is cheap).
find "$root/$dir" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$root/$dir"
