#!/usr/bin/env bash
# scripts/demo.sh renders the dry phrase and its reverb: the wet take has a
# tail where the dry one is silent, no offset, two different channels, and
# the spectrogram is a PNG.
# Usage: user_demo.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/user_lib.sh"
build=$1 src=$2
out="$scratch/demo"

bash "$src/scripts/demo.sh" "$build" "$out" >"$scratch/demo.log" 2>&1 \
    || { cat "$scratch/demo.log" >&2; fail "demo.sh failed"; }
grep -q "$out/wet.wav" "$scratch/demo.log" || fail "demo.sh did not say what it wrote"

# stat FILE FIELD [EFFECTS...]: the all-channels column of a sox stats line
stat() {
    local f=$1 field=$2; shift 2
    sox -V1 "$f" -n "$@" stats 2>&1 | awk -v k="$field" 'index($0, k) == 1 {print $NF}'
}
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !((a == "-inf" ? -1e9 : a) < b) }'; }

for f in dry wet; do
    [ "$(soxi -V1 -c "$out/$f.wav")" = 2 ] || fail "$f.wav is not stereo"
    len=$(soxi -V1 -D "$out/$f.wav")
    awk -v l="$len" 'BEGIN { exit !(l > 6 && l < 7) }' || fail "$f.wav lasts $len s"
done
# From 3.2 s on the phrase is over: the dry take is silent, the wet one rings.
below "$(stat "$out/dry.wav" "RMS lev dB" trim 3.2 3)" -100 || fail "dry take is not silent after the phrase"
below -60 "$(stat "$out/wet.wav" "RMS lev dB" trim 3.2 3)" || fail "wet take has no tail"
dc=$(stat "$out/wet.wav" "DC offset")
awk -v d="$dc" 'BEGIN { exit !(d < 0.001 && d > -0.001) }' || fail "wet take has an offset of $dc"
# The two halves of the tank differ: left minus right is not silence.
below -80 "$(stat "$out/wet.wav" "RMS lev dB" remix 1,2v-1)" || fail "wet channels are identical"
[ "$(head -c 8 "$out/spectrogram.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "spectrogram.png is not a PNG"
echo "user_demo: ok"
