#!/usr/bin/env bash
# Speed of velquist~: the kernel benchmark, the kernel's instructions per
# block (valgrind's callgrind, bench/instructions.py), then the table of Pd
# runs beside three reverbs Pd users run ([plugin~ PlateX2] from caps,
# zita-reverb from rev-plugins through [plugin~], and freeverb~): 1, 16, 64
# and 256 instances at predelay 0, 30, 100 and 300, and 16 instances inside
# [block~ 16] and [block~ 1024], each in Pd batch mode on stereo noise at
# 44100 Hz, minus the same patch without reverbs (bench/pd_table.py).
# On x86-64, the object in Pd64 beside Pd: Debian 13's puredata64 and
# puredata on one patch (bench/pd64_row.py), in paired runs. Last, with
# VELQUIST_PD_SOURCE, multi-instance libpd on 1, 2, 4 and 8 pinned threads
# of 16 boxes each, beside libpd's own scaling (bench/libpd_threads.py).
# docs/PERFORMANCE.md has the figures so far.
# Usage: scripts/bench.sh BUILD_DIR
#   REPS=n               rounds of the Pd table (default 5); the median counts
#   INSTANCE_SECONDS=s   seconds of audio per row, shared among its instances
#                        (default 960: 60 s each for 16 instances)
#   KERNEL_REPS=n        runs of each kernel benchmark, interleaved in random
#                        order (default 5); the medians count
#   BENCH_CPU=n          the core the kernel benchmark is pinned to (default:
#                        the highest this process may use)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
reps="${REPS:-5}"
instance_seconds="${INSTANCE_SECONDS:-960}"

bash "$here/scripts/install-deps.sh" build demo bench ||
  echo "bench: could not install the peer reverbs or valgrind; measuring what is there"

cmake --build "$build" --target velquist_bench velquist_pd velquist_pd64 >/dev/null

kernel_reps="${KERNEL_REPS:-5}"
cpu="${BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}"
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

echo "== kernel benchmark (perform at 44100 Hz, ns per stereo frame per instance;"
echo "   $kernel_reps runs of each, interleaved, on core $cpu; their medians)"
"${pin[@]}" "$build/bench/velquist_bench" --benchmark_min_time=0.1 --benchmark_repetitions="$kernel_reps" \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true |
  grep -v -E '_(mean|stddev|cv) ' |
  awk '/_median/ { rows[++n] = $0; next } { print } END { while (k < n) print rows[++k] | "sort -V" }'

echo
echo "== instructions per block"
if command -v valgrind >/dev/null; then
  python3 "$here/bench/instructions.py" "$build/bench/velquist_bench"
else
  echo "bench: valgrind is not installed; no instruction counts"
fi

echo
echo "== Pd batch runs beside the peer reverbs ($reps rounds)"
python3 "$here/bench/pd_table.py" "$build" "$reps" "$instance_seconds"

if [ "$(uname -m)" = x86_64 ]; then
    echo
    echo "== velquist~ in Pd64 beside Pd ($((3 * reps)) rounds)"
    bash "$here/scripts/cross/pd-debian13.sh" amd64 "$build/cross/debian13-amd64"
    python3 "$here/bench/pd64_row.py" "$build" "$((3 * reps))" "$instance_seconds" "$cpu"
fi

echo
echo "== velquist~ in multi-instance libpd, one instance per thread ($reps rounds)"
python3 "$here/bench/libpd_threads.py" "$build" "$reps"
