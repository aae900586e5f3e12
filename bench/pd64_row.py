#!/usr/bin/env python3
"""What velquist~ costs a frame in double-precision Pd (Pd64), beside what it
costs in Pd: Debian 13's puredata64 and puredata (0.55.2, the same release
in both float sizes, scripts/cross/pd-debian13.sh) run the same patch, 16
instances fed by two noise~ in 64-sample blocks at 44100 Hz, in batch mode,
each with the object of its float size from the build tree.

A figure is the CPU time of Pd for the whole run less that of its warm-up
alone, less the same for the patch without instances, per stereo frame per
instance. The two Pds take turns within each round, so that a change in the
machine's load falls on both alike; each figure is the median over the
rounds, and so is the ratio of the paired runs.

Usage: pd64_row.py BUILD_DIR REPS INSTANCE_SECONDS [CPU]
  CPU: the core every run is pinned to (make bench: the kernel benchmark's)
"""

import os
import shutil
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import pdbatch  # noqa: E402
from pd_table import RATE, WARM_UP, cpu_seconds, patch  # noqa: E402

INSTANCES = 16
SETTINGS = "bandwidth 0.7, damp 0.4, decay 0.8, diff 0.6, predelay 30, wet 0.5"


def debian13_pd(build, program):
    root = os.path.join(build, "cross", "debian13-amd64")
    host = pdbatch.Host([os.path.join(root, "lib64/ld-linux-x86-64.so.2"), "--library-path",
                         os.path.join(root, "usr/lib/x86_64-linux-gnu")])
    return pdbatch.Pd(os.path.join(root, "usr/bin", program), host, ["-nrt"])


def main(argv):
    build, reps, instance_seconds = os.path.abspath(argv[1]), int(argv[2]), float(argv[3])
    pin = ["taskset", "-c", argv[4]] if len(argv) > 4 and shutil.which("taskset") else []
    pds = {"Pd": debian13_pd(build, "puredata"), "Pd64": debian13_pd(build, "puredata64")}
    frames = int(instance_seconds * RATE / INSTANCES) // 64 * 64
    warm_up = int(WARM_UP * RATE) // 64 * 64
    work = tempfile.mkdtemp(prefix="velquist-pd64-")
    try:
        patches = {}
        for instances in (0, INSTANCES):
            for part, length in (("warm", warm_up), ("run", warm_up + frames)):
                patches[instances, part] = os.path.join(work, "%d_%s.pd" % (instances, part))
                patch(patches[instances, part], length, 64, instances, obj="velquist~", settings=SETTINGS)
        ns = {name: [] for name in pds}
        for rep in range(reps):
            # Pd first in even rounds, Pd64 first in odd ones.
            for name in (list(pds) if rep % 2 == 0 else list(pds)[::-1]):
                t = {n: cpu_seconds(build, patches[n, "run"], rep == 0, pds[name], pin)
                     - cpu_seconds(build, patches[n, "warm"], rep == 0, pds[name], pin) for n in (0, INSTANCES)}
                ns[name].append((t[INSTANCES] - t[0]) / (frames * INSTANCES) * 1e9)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    pd, pd64 = (statistics.median(ns[n]) for n in ("Pd", "Pd64"))
    ratio = statistics.median(b / a for a, b in zip(ns["Pd"], ns["Pd64"]))
    print("Debian 13's Pd and Pd64 0.55.2, %d instances in 64-sample blocks, %g s of audio each, median of %d"
          " rounds%s;" % (INSTANCES, frames / RATE, reps, " on core " + argv[4] if pin else ""))
    print("ns of CPU per stereo frame per instance, less the patch without instances.")
    print()
    print("| instances | block | Pd | Pd64 | Pd64 / Pd (paired) |")
    print("|---|---|---|---|---|")
    print("| %d | 64 | %.2f | %.2f | %.3f |" % (INSTANCES, pd, pd64, ratio))


if __name__ == "__main__":
    main(sys.argv)
