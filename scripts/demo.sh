#!/usr/bin/env bash
# Renders a plucked phrase made in Pd through velquist~ inside Pd (batch mode,
# faster than real time), then draws a spectrogram of the dry and wet takes
# (scripts/demo.py).
# Usage: scripts/demo.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/demo)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="${2:-$build/demo}"

bash "$root/scripts/install-deps.sh" build demo
if [ ! -f "$build/velquist~.pd_linux" ]; then
    echo "demo: $build/velquist~.pd_linux is missing; run make first" >&2
    exit 1
fi
python3 "$root/scripts/demo.py" "$build" "$out"
