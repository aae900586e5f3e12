# Sourced by the shell tests of tests/user: Pd runs go through the harness
# (scripts/pdbatch.py), which fails on any error line.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_pd LOG PD-ARGS... : runs Pd headless; the log gets stdout and stderr.
run_pd() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/../../scripts/pdbatch.py" "$@" || fail "pd ${*:2}"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
