#!/usr/bin/env bash
# Runs inside the fresh root made by fresh_root.sh, in a clone of the tree at
# /velquist: the object builds with the build set alone, then the demo
# installs what it needs and renders.
set -euo pipefail
cd /velquist

fail() { echo "FAIL: $*" >&2; exit 1; }
phase() { echo "== $1 (${SECONDS} s)"; }

phase "scripts/install-deps.sh build"
bash scripts/install-deps.sh build
# Nothing the tests need is here: `make` must not reach for it.
for p in libgtest-dev libbenchmark-dev clang; do
    ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "the build set brought $p"
done

phase "make"
make
[ -s "build/velquist~.pd_linux" ] || fail "make did not build build/velquist~.pd_linux"

phase "make demo"
make demo
for f in dry.wav wet.wav spectrogram.png; do
    [ -s "build/demo/$f" ] || fail "make demo did not write build/demo/$f"
done
phase "done"
