#!/usr/bin/env bash
# Opens the README's first patch, [adc~] into [velquist~/velquist.panel~ hall]
# into [dac~], in the real Pd GUI on a virtual 1366x768 screen, with a
# velquist~/ folder of the built object and the panel on Pd's path, and saves
# the window as a picture.
# Usage: scripts/panel_screenshot.sh BUILD_DIR [OUT.png]
# Needs puredata-gui, xvfb, xdotool, x11-utils and imagemagick.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/docs/panel.png}

bash "$root/scripts/install-deps.sh" puredata-gui xvfb xdotool x11-utils imagemagick
source "$root/scripts/gui_window.sh"
mkdir -p "$gui_work/lib/velquist~"
cp "$build/velquist~.pd_linux" "$root/pd/velquist.panel~.pd" "$gui_work/lib/velquist~/"
patch="$gui_work/first patch.pd"
cat >"$patch" <<'PATCH'
#N canvas 40 40 400 310 12;
#X obj 20 14 adc~ 1 2;
#X obj 20 50 velquist~/velquist.panel~ hall;
#X obj 20 264 dac~ 1 2;
#X connect 0 0 1 0;
#X connect 0 1 1 1;
#X connect 1 0 2 0;
#X connect 1 1 2 1;
PATCH
gui_open "$patch" -path "$gui_work/lib"
if grep -q . "$gui_work/pd.log"; then
    cat "$gui_work/pd.log" >&2
    echo "panel_screenshot: Pd did not open the patch cleanly" >&2
    exit 1
fi
gui_fits
gui_save "$out"
