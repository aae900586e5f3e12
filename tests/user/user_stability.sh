#!/usr/bin/env bash
# The stable region the README and the help patch describe: the tank's
# level after an impulse falls from 5 s to 10 s inside it and rises or sits
# at full scale outside it.
# Usage: user_stability.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/user_lib.sh"
build=$1

# damp decay expected(decays|grows)
cases="0.5 1 decays
0.3 1 decays
0.6 0.8 decays
0.55 0.9 decays
0.6 0.9 grows
0.7 0.7 grows
0.55 0.95 grows
1 0.05 grows"

{
    echo "#N canvas 0 0 400 300 10;"
    echo "#X obj 10 10 loadbang;"                 # 0
    echo "#X obj 10 30 t b b b;"                  # 1
    echo "#X msg 10 50 \\; pd dsp 1;"             # 2
    echo "#X msg 10 70 1;"                        # 3
    echo "#X obj 10 90 sig~;"                     # 4
    echo "#X obj 10 110 rzero~ 1;"                # 5
    echo "#X obj 10 130 delay 5000;"              # 6
    echo "#X obj 10 150 delay 10000;"             # 7
    echo "#X obj 10 170 delay 50;"                # 8
    echo "#X msg 10 190 \\; pd quit;"             # 9
    echo "#X connect 0 0 1 0;"
    echo "#X connect 1 1 2 0;"
    echo "#X connect 1 0 3 0;"
    echo "#X connect 3 0 4 0;"
    echo "#X connect 4 0 5 0;"
    echo "#X connect 1 0 6 0;"
    echo "#X connect 1 0 7 0;"
    echo "#X connect 7 0 8 0;"
    echo "#X connect 8 0 9 0;"
    n=10
    while read -r damp decay _; do
        v=$n
        echo "#X obj 100 10 velquist~;"
        echo "#X msg 100 30 bandwidth 0.6 \\, diff 0.6 \\, damp $damp \\, decay $decay \\, wet 1;"
        echo "#X obj 100 50 env~ 8192 8192;"
        echo "#X obj 100 70 f;"                   # level at 5 s
        echo "#X obj 100 90 f;"                   # level at 10 s
        echo "#X obj 100 110 t b f;"
        echo "#X obj 100 130 pack f f;"
        echo "#X obj 100 150 list prepend $damp $decay;"
        echo "#X obj 100 170 print level;"
        echo "#X connect 1 2 $((v + 1)) 0;"
        echo "#X connect $((v + 1)) 0 $v 0;"
        echo "#X connect 5 0 $v 0;"
        echo "#X connect $v 0 $((v + 2)) 0;"
        echo "#X connect $((v + 2)) 0 $((v + 3)) 1;"
        echo "#X connect $((v + 2)) 0 $((v + 4)) 1;"
        echo "#X connect 6 0 $((v + 3)) 0;"
        echo "#X connect 7 0 $((v + 4)) 0;"
        echo "#X connect $((v + 4)) 0 $((v + 5)) 0;"
        echo "#X connect $((v + 5)) 1 $((v + 6)) 1;"
        echo "#X obj 100 190 f;"                  # holds the 5 s level
        echo "#X connect $((v + 3)) 0 $((v + 9)) 1;"
        echo "#X connect $((v + 5)) 0 $((v + 9)) 0;"
        echo "#X connect $((v + 9)) 0 $((v + 6)) 0;"
        echo "#X connect $((v + 6)) 0 $((v + 7)) 0;"
        echo "#X connect $((v + 7)) 0 $((v + 8)) 0;"
        n=$((n + 10))
    done <<<"$cases"
} >"$scratch/stability.pd"

run_pd "$scratch/run.log" -path "$build" -open "$scratch/stability.pd"
bad=0
while read -r damp decay want; do
    line=$(grep "^level: $damp $decay " "$scratch/run.log") || fail "no level for damp $damp decay $decay"
    read -r _ _ _ early late <<<"$line"
    # env~ reports dB with 100 at full scale; a grown tank sits near it.
    got=$(awk -v e="$early" -v l="$late" 'BEGIN { print ((l >= 95 || l > e + 1) ? "grows" : ((l < e || l == 0) ? "decays" : "holds")) }')
    if [ "$got" != "$want" ]; then
        echo "damp $damp decay $decay: $got (5 s: $early dB, 10 s: $late dB), expected $want" >&2
        bad=1
    fi
done <<<"$cases"
[ $bad = 0 ] || fail "stable region differs from the documented one"
echo "user_stability: ok"
