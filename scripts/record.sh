#!/usr/bin/env bash
# Writes the record of the kernel's output (tests/record/record.txt) again,
# from the kernel as it is in the working tree, and prints each case's old
# and new digest. A changed digest is a changed sound: the commit that
# changes it says why (docs/DEVELOPING.md).
# Usage: scripts/record.sh [BUILD]   (the build tree, build/ by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh build test
cmake -S . -B "$build" -DVELQUIST_TESTS=ON >/dev/null
cmake --build "$build" --target kivrecord -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
"$build/tests/record/kivrecord" update tests/record/record.txt
