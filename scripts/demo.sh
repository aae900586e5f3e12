#!/usr/bin/env bash
# Renders a plucked phrase made in Pd through velquist~ inside Pd (batch mode,
# faster than real time), then draws a spectrogram of the dry and wet takes.
# Usage: scripts/demo.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/demo)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="${2:-$build/demo}"

bash "$root/scripts/install-deps.sh"
if [ ! -f "$build/velquist~.pd_linux" ]; then
    echo "demo: $build/velquist~.pd_linux is missing; run make first" >&2
    exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/dry.wav" "$out/wet.wav" "$out/spectrogram.png"

log="$out/pd.log"
# A take is whole when sox reads its full 6.5 s.
whole() { [ -s "$1" ] && awk -v d="$(sox --i -D "$1" 2>/dev/null || echo 0)" 'BEGIN { exit !(d >= 6.4) }'; }
# writesf~ finishes its files from its own thread, which on a busy machine
# can still be writing when Pd quits: then the take is made again.
for attempt in 1 2 3; do
    timeout 120 pd -nogui -noaudio -nomidi -batch -stderr -path "$build" \
        -open "$root/scripts/pd/demo.pd" -send "demo-start symbol $out" >"$log" 2>&1 || {
        cat "$log" >&2; echo "demo: Pd failed" >&2; exit 1; }
    if grep -Eiq "error|couldn't create" "$log"; then
        cat "$log" >&2; echo "demo: Pd reported errors" >&2; exit 1
    fi
    whole "$out/dry.wav" && whole "$out/wet.wav" && break
done
for f in dry wet; do
    whole "$out/$f.wav" || { echo "demo: $out/$f.wav was not written" >&2; exit 1; }
done

# Left channel of each take, stacked; 16 kHz so that the 0..8 kHz band,
# where the tail lives, fills the picture.
sox -V1 -M "$out/dry.wav" "$out/wet.wav" -n remix 1 3 rate 16k \
    spectrogram -x 900 -y 257 -z 90 \
    -t "velquist~ demo: dry (top) and wet (bottom), left channel" \
    -c "bandwidth 0.6  diff 0.7  damp 0.45  decay 0.9  predelay 300  wet 0.4" \
    -o "$out/spectrogram.png"

echo "demo: wrote"
for f in dry.wav wet.wav spectrogram.png; do
    printf '  %s\n' "$out/$f"
done
echo "demo: settings bandwidth 0.6, diff 0.7, damp 0.45, decay 0.9, predelay 300 samples, wet 0.4"
echo "      (the offset that wet 0.4 adds, 0.282828, is subtracted in the patch)"
