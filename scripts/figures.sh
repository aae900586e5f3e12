#!/usr/bin/env bash
# Measures the built velquist~ inside Pd (batch mode) and draws the figures
# in docs/: impulse responses, a spectrogram of three settings, RT60 over
# decay and damp, the stability map over damp x decay, and the demo's
# spectrogram; docs/measurements.txt gets the numbers behind them and the
# RT60 and headroom of the README's ready settings.
# Usage: scripts/figures.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/figures"
docs="$root/docs"

bash "$root/scripts/install-deps.sh" build demo figures
if [ ! -f "$build/velquist~.pd_linux" ]; then
    echo "figures: $build/velquist~.pd_linux is missing; run make first" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work" "$docs"
python3 "$root/scripts/figures/measure.py" "$build" "$work"

# Three settings side by side: the first 4 s of each impulse response,
# stacked top to bottom, 0..11 kHz.
python3 "$root/scripts/spectrogram.py" "$docs/spectrogram.png" \
    "velquist~ impulse responses: short (top), medium, long (bottom)" \
    "damp/decay 0.3/0.5, 0.45/0.8, 0.5/0.95; bandwidth 0.6, diff 0.6, wet 1" \
    -M "$work/ir_short.wav" "$work/ir_medium.wav" "$work/ir_long.wav" -n \
    trim 0 4 rate 22050 spectrogram -x 900 -Y 600 -Z -40 -z 80

gnuplot -e "data='$work'; out='$docs'" "$root/scripts/figures/plots.gp"
# The README's ready settings: RT60 and headroom.
python3 "$root/scripts/figures/ready.py" "$build" "$work/ready" >> "$work/summary.txt"
cp "$work/summary.txt" "$docs/measurements.txt"

# What make demo shows, kept with the other pictures.
bash "$root/scripts/demo.sh" "$build" "$work/demo" >/dev/null
cp "$work/demo/spectrogram.png" "$docs/demo.png"

echo "figures: wrote"
for f in impulse.png spectrogram.png rt60.png stability.png demo.png measurements.txt; do
    printf '  %s\n' "$docs/$f"
done
