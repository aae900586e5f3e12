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

bash "$root/scripts/install-deps.sh" puredata-gui xvfb xdotool x11-utils imagemagick
source "$root/scripts/gui_window.sh"
gui_open "$patch" -path "$build"
gui_fits
# The canvas sits below the menu bar: the window is taller than the canvas
# size the patch asks for by the menu bar's height.
canvas_h=$(awk 'NR == 1 { sub(";", "", $6); print $6 }' "$patch")
read -r px py < <(awk '/^#X msg [0-9]+ [0-9]+ bandwidth [0-9.]+ \\,/ { print $3, $4; exit }' "$patch")
[ -n "${px:-}" ] || { echo "help_screenshot: no preset message in $patch" >&2; exit 1; }
xdotool mousemove $((x + px + 10)) $((y + h - canvas_h + py + 8)) click 1
sleep 1
gui_save "$out"
