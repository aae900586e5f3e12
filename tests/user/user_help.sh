#!/usr/bin/env bash
# The help patch opens in Pd without any error, and shows every message.
# Usage: user_help.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/user_lib.sh"
build=$1 src=$2
help="$src/pd/velquist~-help.pd"

run_pd "$scratch/open.log" -path "$build" -open "$help" -send "pd quit"

# With DSP on, the example's settings and a pluck must run cleanly too.
cat >"$scratch/drive.pd" <<'PATCH'
#N canvas 0 0 400 300 10;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay 500;
#X msg 10 100 \; pd quit;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 3 0;
PATCH
run_pd "$scratch/dsp.log" -path "$build" -open "$help" -open "$scratch/drive.pd"

# Every message of the object as a clickable box; the reference subpatch.
for sel in bang bandwidth damp decay diff predelay wet reset pdsr pdbs pdset; do
    grep -Eq "^#X msg [0-9]+ [0-9]+ $sel( |;)" "$help" || fail "no message box for $sel"
done
grep -q "^#X restore [0-9]* [0-9]* pd reference;" "$help" || fail "no [pd reference] subpatch"
grep -q "^#X obj [0-9]* [0-9]* dac~;" "$help" || fail "no [dac~] in the example"
echo "user_help: ok"
