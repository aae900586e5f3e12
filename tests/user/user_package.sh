#!/usr/bin/env bash
# scripts/package.sh makes the binary and the source deken packages; the
# binary one unpacks to a single velquist~/ folder from which Pd creates
# the object.
# Usage: user_package.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/user_lib.sh"
build=$1 src=$2
out="$scratch/out"

bash "$src/scripts/package.sh" "$build" "$out" >"$scratch/package.log" 2>&1 \
    || { cat "$scratch/package.log" >&2; fail "package.sh failed"; }
binary="$out/velquist~[v0.7.0](Linux-amd64-32).dek"
sources="$out/velquist~[v0.7.0](Sources).dek"
[ -s "$sources" ] || fail "no Sources package"

mkdir "$scratch/unpacked"
unzip -q "$binary" -d "$scratch/unpacked"
[ "$(ls "$scratch/unpacked")" = "velquist~" ] || fail "package holds more than velquist~/"
got=$(cd "$scratch/unpacked/velquist~" && ls | sort | tr '\n' ' ')
want="LICENSE README.md velquist~-help.pd velquist~-meta.pd velquist~.pd_linux "
[ "$got" = "$want" ] || fail "package holds [$got], want [$want]"

write_probe "$scratch/probe.pd" "velquist~"
run_pd "$scratch/probe.log" -path "$scratch/unpacked" -open "$scratch/probe.pd"
check_loads "$scratch/probe.log"
run_pd "$scratch/help.log" -path "$scratch/unpacked/velquist~" \
    -open "$scratch/unpacked/velquist~/velquist~-help.pd" -send "pd quit"

unzip -l "$sources" >"$scratch/sources.txt"
grep -q " velquist~/CMakeLists.txt$" "$scratch/sources.txt" || fail "Sources lacks CMakeLists.txt"
grep -q " velquist~/host/kiv_ext.cpp$" "$scratch/sources.txt" || fail "Sources lacks host/"
if grep -Eq " velquist~/build(-[^/]*)?/" "$scratch/sources.txt"; then fail "Sources holds a build folder"; fi
echo "user_package: ok"
