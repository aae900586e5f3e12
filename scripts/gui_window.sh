# Sourced by the screenshot scripts: the real Pd GUI on a virtual 1366x768
# screen. gui_open PATCH [PD OPTION...] starts Xvfb and Pd with the patch and
# sets win and the window's x, y, w and h once it shows, with the console
# window out of the way; gui_fits fails when the window is off the screen;
# gui_save OUT.png saves the window. Everything stops when the script exits.
# Needs puredata-gui, xvfb, xdotool, x11-utils and imagemagick.
gui_work=$(mktemp -d)
gui_xvfb=
gui_pd=
gui_cleanup() {
    [ -z "$gui_pd" ] || kill "$gui_pd" 2>/dev/null || true
    [ -z "$gui_xvfb" ] || kill "$gui_xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$gui_work"
}
trap gui_cleanup EXIT

gui_open() {
    local patch=$1 name
    shift
    name=$(basename "$patch")
    # -displayfd makes Xvfb choose a free display and write its number.
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$gui_work/display" 2>"$gui_work/xvfb.log" &
    gui_xvfb=$!
    for _ in $(seq 100); do [ -s "$gui_work/display" ] && break; sleep 0.1; done
    [ -s "$gui_work/display" ] || { cat "$gui_work/xvfb.log" >&2; echo "$0: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$(cat "$gui_work/display")

    pd -noaudio -nomidi "$@" -open "$patch" >"$gui_work/pd.log" 2>&1 &
    gui_pd=$!
    win=
    for _ in $(seq 200); do
        win=$(xdotool search --onlyvisible --name "^$name" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
        sleep 0.1
    done
    [ -n "$win" ] || { cat "$gui_work/pd.log" >&2; echo "$0: no window for $name" >&2; exit 1; }
    # Put the console window out of the way and give the canvas time to draw.
    for w in $(xdotool search --onlyvisible --name "^Pd$" 2>/dev/null); do xdotool windowunmap "$w"; done
    sleep 2
    read -r x y w h < <(xwininfo -id "$win" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    echo "$0: window at $x,$y, $w x $h"
}

gui_fits() {
    if [ $((x + w)) -gt 1366 ] || [ $((y + h)) -gt 768 ]; then
        echo "$0: the window does not fit a 1366x768 screen" >&2
        exit 1
    fi
}

gui_save() {
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
    echo "$0: wrote $1"
}
