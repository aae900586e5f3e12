#!/usr/bin/env bash
# Runs inside the fresh root made by fresh_root.sh, in a clone of the tree at
# /velquist: each STEP as a user would type it, then a check of what it made.
# Usage: in_root.sh STEP...
#   build     scripts/install-deps.sh build (the README's install step),
#             which must bring nothing the tests need
#   install   make install
#   demo, package, check, check-asan, check-fuzz, figures
#             make TARGET
#   bench     make bench, one short round
set -euo pipefail
cd /velquist

fail() { echo "FAIL: $*" >&2; exit 1; }
phase() { echo "== $1 (${SECONDS} s)"; }
need() { for f in "$@"; do [ -s "$f" ] || fail "no $f"; done; }

for step in "$@"; do
    case "$step" in
        build)
            phase "scripts/install-deps.sh build"
            bash scripts/install-deps.sh build
            for p in libgtest-dev libbenchmark-dev clang puredata-core; do
                ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "the build set brought $p"
            done
            ;;
        install)
            phase "make install"
            make install
            need "$HOME/.local/lib/pd/extra/velquist~/velquist~.pd_linux" \
                 "$HOME/.local/lib/pd/extra/velquist~/velquist~-help.pd" \
                 "$HOME/.local/lib/pd/extra/velquist~/velquist.panel~.pd"
            ;;
        demo)
            phase "make demo"
            make demo
            need build/demo/dry.wav build/demo/wet.wav build/demo/spectrogram.png
            ;;
        package)
            phase "make package"
            make package
            n=$(find build/package -name '*.dek' | wc -l)
            [ "$n" -eq 5 ] || fail "make package wrote $n packages, not 5"
            (cd build/package && sha256sum --quiet -c ./*.sha256) || fail "a package's checksum"
            ;;
        check|check-asan|check-fuzz|figures)
            phase "make $step"
            make "$step"
            ;;
        bench)
            phase "make bench, one short round"
            make bench REPS=1 KERNEL_REPS=1 INSTANCE_SECONDS=16
            ;;
        *) fail "unknown step $step" ;;
    esac
done
phase "done"
