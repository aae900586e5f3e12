#!/usr/bin/env bash
# Opens the help patch in the real Pd GUI on a virtual 1366x768 screen, checks
# that its window fits the screen, clicks the preset message and saves the
# window as a picture.
# Usage: scripts/help_screenshot.sh BUILD_DIR [OUT.png] [PATCH]
# Needs puredata-gui, xvfb, xdotool, x11-utils and imagemagick.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/docs/help.png}
patch=${3:-$root/pd/velquist~-help.pd}
name=$(basename "$patch")

bash "$root/scripts/install-deps.sh" puredata-gui xvfb xdotool x11-utils imagemagick
work=$(mktemp -d)
xvfb=
pd=
cleanup() {
    [ -z "$pd" ] || kill "$pd" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd makes Xvfb choose a free display and write its number.
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "help_screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

pd -noaudio -nomidi -path "$build" -open "$patch" >"$work/pd.log" 2>&1 &
pd=$!
win=
for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --name "^$name" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || { cat "$work/pd.log" >&2; echo "help_screenshot: no window for $name" >&2; exit 1; }
# Put the console window out of the way and give the canvas time to draw.
for w in $(xdotool search --onlyvisible --name "^Pd$" 2>/dev/null); do xdotool windowunmap "$w"; done
sleep 2

read -r x y w h < <(xwininfo -id "$win" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
echo "help_screenshot: window at $x,$y, $w x $h"
if [ $((x + w)) -gt 1366 ] || [ $((y + h)) -gt 768 ]; then
    echo "help_screenshot: the window does not fit a 1366x768 screen" >&2
    exit 1
fi
# The canvas sits below the menu bar: the window is taller than the canvas
# size the patch asks for by the menu bar's height.
canvas_h=$(awk 'NR == 1 { sub(";", "", $6); print $6 }' "$patch")
read -r px py < <(awk '/^#X msg [0-9]+ [0-9]+ bandwidth [0-9.]+ \\,/ { print $3, $4; exit }' "$patch")
[ -n "${px:-}" ] || { echo "help_screenshot: no preset message in $patch" >&2; exit 1; }
xdotool mousemove $((x + px + 10)) $((y + h - canvas_h + py + 8)) click 1
sleep 1
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
echo "help_screenshot: wrote $out"
