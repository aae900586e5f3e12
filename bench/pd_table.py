#!/usr/bin/env python3
"""velquist~ beside three peer reverbs in Pd batch mode: every cell of the
table (instances x predelay, and 16 instances inside [block~ 16] and
[block~ 1024]) from one set of runs.

Each cell is one patch: two noise~ into every instance of one reverb, its
settings at load, run for a fixed amount of audio per instance (fewer
seconds with more instances), minus the same patch without reverbs. A
cell's time is the CPU time of Pd (user and system, which other processes'
load disturbs less than the wall clock) for the whole run less that of a
run of the warm-up alone, by the end of which every delay line has been
cycled through once: what is left is the steady state, without loading,
creating the instances and first touches of their memory. Every patch runs
`reps` times, all patches in turn within each round, so that a change in
the machine's load falls on all cells alike; a cell's figure is the median
over the rounds.

Usage: pd_table.py BUILD_DIR REPS INSTANCE_SECONDS
"""

import os
import resource
import shutil
import statistics
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import pdbatch  # noqa: E402

RATE = 44100
# Seconds of warm-up: longer than the lines as long as a second take to
# cycle once (65536 cells at 44100 Hz)
WARM_UP = 1.6
PREDELAYS = [0, 30, 100, 300]
# (instances, block size)
ROWS = [(1, 64), (16, 64), (64, 64), (256, 64), (16, 16), (16, 1024)]

VELQUIST = "bandwidth 0.7, damp 0.4, decay 0.8, diff 0.6, predelay %d, wet 0.5"
# name, object, its first signal inlet (plugin~'s first inlet is for
# control), settings, the file that must be there
PEERS = [
    ("PlateX2", "plugin~ PlateX2", 1, "control bandwidth 0.7, control tail 0.8, control damping 0.4, control blend 0.5",
     ["/usr/lib/pd/extra/plugin~/plugin~.pd_linux", "/usr/lib/ladspa/caps.so"]),
    # control ports by name; the tenth, "Output mix", by number (its name has a space)
    ("zita-reverb", "plugin~ zita-reverb", 1,
     "control Delay 0.04, control Xover 200, control RT-low 3, control RT-mid 2, control Damping 6000, "
     "control F1-freq 160, control F1-gain 0, control F2-freq 2500, control F2-gain 0, control #10 0.5",
     ["/usr/lib/pd/extra/plugin~/plugin~.pd_linux", "/usr/lib/ladspa/zita-reverbs.so"]),
    ("freeverb~", "freeverb~", 0, "roomsize 0.8, damping 0.4, wet 0.5, dry 0.5",
     ["/usr/lib/pd/extra/freeverb~/freeverb~.pd_linux"]),
]


def patch(path, frames, block, instances, obj=None, first=0, settings="bang"):
    b = pdbatch.Batch(frames, block if block != 64 else None)
    noise = [b.obj("noise~"), b.obj("noise~")]
    message = b.msg(settings)
    b.at(0, message)
    for _ in range(instances if obj else 0):
        box = b.obj(obj)
        b.connect(message, 0, box, 0)
        for i, n in enumerate(noise):
            b.connect(n, 0, box, first + i)
    b.write(path)


def cpu_seconds(build, path, clean, pd="pd", prefix=()):
    """The CPU time of one run of Pd (a program or a pdbatch.Pd, after the
    prefix) on the patch."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = pdbatch.run(path, pd=pd, paths=[build], rate=RATE, prefix=prefix, timeout=1800)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if clean:
        r.expect_clean()
    return (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def main(argv):
    build, reps, instance_seconds = os.path.abspath(argv[1]), int(argv[2]), float(argv[3])
    peers = [p for p in PEERS if all(os.path.exists(f) for f in p[4])]
    for p in PEERS:
        if p not in peers:
            print("bench: %s is not installed; its column stays empty" % p[0])
    columns = ["predelay %d" % d for d in PREDELAYS] + [p[0] for p in peers]

    work = tempfile.mkdtemp(prefix="velquist-bench-")
    try:
        table(build, reps, instance_seconds, peers, columns, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def table(build, reps, instance_seconds, peers, columns, work):
    cells = []  # (row, column or None for the baseline, patch)
    for row, (instances, block) in enumerate(ROWS):
        frames = int(instance_seconds * RATE / instances) // block * block
        warm_up = int(WARM_UP * RATE) // block * block
        made = [(None, {})]
        made += [("predelay %d" % d, dict(obj="velquist~", settings=VELQUIST % d)) for d in PREDELAYS]
        made += [(p[0], dict(obj=p[1], first=p[2], settings=p[3])) for p in peers]
        for column, how in made:
            paths = [os.path.join(work, "r%d_%d_%s.pd" % (row, len(cells), part)) for part in ("warm", "run")]
            patch(paths[0], warm_up, block, instances, **how)
            patch(paths[1], warm_up + frames, block, instances, **how)
            cells.append((row, column, paths, frames))

    times = {}
    for rep in range(reps):
        for row, column, (warm, whole), _ in cells:
            t = cpu_seconds(build, whole, rep == 0) - cpu_seconds(build, warm, rep == 0)
            times.setdefault((row, column), []).append(t)
        print("bench: round %d of %d done" % (rep + 1, reps), flush=True)

    median = {k: statistics.median(v) for k, v in times.items()}
    frames_of = {row: frames for row, _, _, frames in cells}
    ns = {}
    for (row, column), t in median.items():
        if column is not None:
            instances = ROWS[row][0]
            ns[row, column] = (t - median[row, None]) / (frames_of[row] * instances) * 1e9

    print()
    print("Pd batch mode, stereo noise at %d Hz, %g s of audio per instance, median of %d rounds;" %
          (RATE, instance_seconds, reps))
    print("ns of CPU per stereo frame per instance, less a patch without reverbs.")
    print()
    head = ["instances", "block"] + ["velquist~ " + c for c in columns[:len(PREDELAYS)]] + columns[len(PREDELAYS):]
    head += ["cheapest peer", "worst ratio"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    worst_all = 0.0
    for row, (instances, block) in enumerate(ROWS):
        ours = [ns[row, c] for c in columns[:len(PREDELAYS)]]
        theirs = [ns[row, p[0]] for p in peers]
        cheapest = min(theirs) if theirs else float("nan")
        worst = max(ours) / cheapest if theirs else float("nan")
        worst_all = max(worst_all, worst)
        cheapest_name = peers[theirs.index(cheapest)][0] if theirs else "-"
        print("| " + " | ".join([str(instances), str(block)] + ["%.1f" % v for v in ours + theirs] +
                                [cheapest_name, "%.3f" % worst]) + " |")
    print()
    print("ratio velquist~ / cheapest peer, by cell:")
    print("| instances | block | " + " | ".join("predelay %d" % d for d in PREDELAYS) + " |")
    print("|---|---|" + "---|" * len(PREDELAYS))
    for row, (instances, block) in enumerate(ROWS):
        theirs = [ns[row, p[0]] for p in peers]
        if not theirs:
            continue
        cheapest = min(theirs)
        print("| %d | %d | " % (instances, block) +
              " | ".join("%.3f" % (ns[row, "predelay %d" % d] / cheapest) for d in PREDELAYS) + " |")
    print()
    print("worst ratio over the table: %.3f" % worst_all)
    print("baselines (s of CPU, no reverb): " +
          ", ".join("%d x%d: %.3f" % (ROWS[r][0], ROWS[r][1], median[r, None]) for r in range(len(ROWS))))


if __name__ == "__main__":
    main(sys.argv)
