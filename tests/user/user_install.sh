#!/usr/bin/env bash
# scripts/install.sh puts a velquist~/ folder into PDLIBDIR, and Pd creates
# the object from there both as [velquist~] and as [velquist~/velquist~].
# Usage: user_install.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/user_lib.sh"
build=$1 src=$2
lib="$scratch/lib"

PDLIBDIR="$lib" bash "$src/scripts/install.sh" "$build" >"$scratch/install.log"
for f in velquist~.pd_linux velquist~-help.pd velquist~-meta.pd README.md LICENSE; do
    [ -s "$lib/velquist~/$f" ] || fail "install left out $f"
done
[ "$(ls "$lib")" = "velquist~" ] || fail "install wrote outside velquist~/: $(ls "$lib")"

write_probe "$scratch/plain.pd" "velquist~"
run_pd "$scratch/plain.log" -path "$lib" -open "$scratch/plain.pd"
check_loads "$scratch/plain.log"
write_probe "$scratch/prefixed.pd" "velquist~/velquist~"
run_pd "$scratch/prefixed.log" -path "$lib" -open "$scratch/prefixed.pd"
check_loads "$scratch/prefixed.log"

# A second install over the first replaces it without complaint.
PDLIBDIR="$lib" bash "$src/scripts/install.sh" "$build" >/dev/null
echo "user_install: ok"
