# Shared by the user_* tests: run a patch in Pd batch mode and fail on any
# error line. Sourced, not run.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_pd LOG PD-ARGS... : runs Pd headless; the log gets stdout and stderr.
run_pd() {
    local log=$1; shift
    if ! timeout 60 pd -nogui -noaudio -nomidi -batch -stderr "$@" >"$log" 2>&1; then
        cat "$log" >&2; fail "pd exited with an error: pd $*"
    fi
    if grep -Eiq "error|couldn't create|not found|bad arguments" "$log"; then
        cat "$log" >&2; fail "pd reported errors: pd $*"
    fi
}

# A patch that creates [velquist~] through NAME, bangs it and quits.
write_probe() {
    local path=$1 name=$2
    cat >"$path" <<PATCH
#N canvas 0 0 400 300 10;
#X obj 10 10 $name;
#X obj 10 40 loadbang;
#X msg 10 60 bang;
#X msg 10 90 \; pd quit;
#X connect 1 0 2 0;
#X connect 2 0 0 0;
#X connect 1 0 3 0;
PATCH
}

# check_loads LOG: the bang report of a created object is in the log.
check_loads() {
    grep -q "^kiv-ext wrapper v0.7.0" "$1" || { cat "$1" >&2; fail "velquist~ did not report"; }
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
