#!/usr/bin/env python3
"""velquist~ in multi-instance libpd on 1, 2, 4 and 8 threads at once, each
thread pinned to a processor of its own and running a Pd instance of its
own with 16 boxes (adc~ into each, each into dac~) on stereo noise, beside
the same threads running an empty patch: libpd's own scaling. libpd
(multi-32), the objects for it and the app that runs them (tests/embed:
embed_run --bench) are built as the tests build them, from the Pd source
release VELQUIST_PD_SOURCE names; without it the row is skipped.

A figure is the audio seconds all threads together run per second of wall
clock, from the moment all have warmed up to the moment the last one ends.
Beside them, the same threads on two patches of Pd's own objects, one that
moves memory (16 delay lines) and one that computes (150 oscillators), and
one thread with N x 16 boxes, per box: whether many boxes cost more per
box in one thread too (16 boxes hold about 14 MB of delay memory).
The thread counts take turns within each round, so that a change in the
machine's load falls on all alike, and each figure is the median over the
rounds; scaling is that of N threads over N times that of one.

Usage: libpd_threads.py BUILD_DIR REPS
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import pdbatch  # noqa: E402

THREADS = [1, 2, 4, 8]
BOXES = 16
# Audio seconds a thread runs: about a second of wall clock for one thread
# with 16 boxes, and for the empty patch.
SECONDS = 240
EMPTY_SECONDS = 4800
SETTINGS = "bandwidth 0.7, damp 0.4, decay 0.8, diff 0.6, predelay 30, wet 0.5"


def boxes_patch(path, boxes):
    c = pdbatch.Canvas()
    adc, dac, start = c.obj("adc~"), c.obj("dac~"), c.obj("loadbang")
    settings = c.msg(SETTINGS)
    c.connect(start, 0, settings, 0)
    for _ in range(boxes):
        box = c.obj("velquist~")
        c.connect(settings, 0, box, 0)
        for i in range(2):
            c.connect(adc, i, box, i)
            c.connect(box, i, dac, i)
    c.write(path)


def reference_patches(work):
    """Two patches of Pd's own objects: 16 delay lines (delwrite~ of 5000
    ms, each read 3000 ms back), which move memory, and 150 osc~, which
    compute."""
    delays = pdbatch.Canvas()
    adc, dac = delays.obj("adc~"), delays.obj("dac~")
    for i in range(16):
        write, read = delays.obj("delwrite~ d%d 5000" % i), delays.obj("delread~ d%d 3000" % i)
        delays.connect(adc, i % 2, write, 0)
        delays.connect(read, 0, dac, i % 2)
    delays.write(os.path.join(work, "delays.pd"))
    oscillators = pdbatch.Canvas()
    dac = oscillators.obj("dac~")
    for i in range(150):
        oscillators.connect(oscillators.obj("osc~ %d" % (100 + i)), 0, dac, i % 2)
    oscillators.write(os.path.join(work, "oscillators.pd"))


# What the table shows: its columns' patches and audio seconds a thread,
# about a second of wall clock for one thread.
COLUMNS = [("16 velquist~", "boxes16.pd", SECONDS), ("empty patch", "empty.pd", EMPTY_SECONDS),
           ("16 delwrite~", "delays.pd", 1200), ("150 osc~", "oscillators.pd", 200)]


def runs(work):
    """(column, threads, patch, audio seconds a thread): N threads of each
    column's patch, and one thread of N x 16 boxes."""
    pdbatch.Canvas().write(os.path.join(work, "empty.pd"))
    reference_patches(work)
    out = []
    for n in THREADS:
        boxes_patch(os.path.join(work, "boxes%d.pd" % (n * BOXES)), n * BOXES)
        out += [(column, n, patch, seconds) for column, patch, seconds in COLUMNS]
        out.append(("one thread", n, "boxes%d.pd" % (n * BOXES), SECONDS / n))
    return out


def build(build_dir):
    embed = [sys.executable, os.path.join(ROOT, "tests/embed/embed.py"), "--build", build_dir, "--source", ROOT,
             "--jobs", str(os.cpu_count() or 2)]
    for case in (["libpd", "multi-32"], ["objects", "multi"], ["apps", "multi-32"]):
        r = subprocess.run(embed + case, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            sys.exit("bench: %s failed:\n%s" % (" ".join(case), r.stdout[-3000:]))
    return os.path.join(build_dir, "embed")


def main(argv):
    build_dir, reps = os.path.abspath(argv[1]), int(argv[2])
    if not os.path.isfile(os.environ.get("VELQUIST_PD_SOURCE", "")):
        print("bench: VELQUIST_PD_SOURCE names no Pd source release: no libpd row")
        return 0
    if len(os.sched_getaffinity(0)) < max(THREADS):
        print("bench: fewer than %d processors: no libpd row" % max(THREADS))
        return 0
    embed = build(build_dir)
    program = os.path.join(embed, "apps-multi-32", "embed_run")
    work = tempfile.mkdtemp(prefix="velquist-libpd-")
    try:
        cells = runs(work)
        raw = os.path.join(work, "input.raw")
        with open(raw, "wb") as f:
            pdbatch.noise(65536, 7).tofile(f)
        rates = {}
        for rep in range(reps):
            for what, threads, patch, seconds in cells:
                cmd = [program, "--patches", work, "--objects", os.path.join(embed, "objects-multi"),
                       "--input", raw, "--rate", str(pdbatch.SR), "--bench", str(seconds),
                       "--patch", patch, "--threads", str(1 if what == "one thread" else threads)]
                out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
                rates.setdefault((what, threads), []).append(float(out.stdout.split(": ")[-1].split()[0]))
            print("bench: round %d of %d done" % (rep + 1, reps), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {k: statistics.median(v) for k, v in rates.items()}
    print()
    print("Multi-instance libpd, one Pd instance per thread, each thread pinned, one 64-sample block per call")
    print("at %d Hz: audio seconds per second of all threads together (median of %d rounds), and N threads"
          % (pdbatch.SR, reps))
    print("over N x one; last, the N x 16 boxes in one thread, per box over 16 boxes in one thread.")
    print()
    head = ["threads"] + [h for column, _, _ in COLUMNS for h in (column, "scaling")]
    print("| " + " | ".join(head + ["N x 16 boxes in one thread"]) + " |")
    print("|" + "---|" * (len(head) + 1))
    for n in THREADS:
        cells = ["%d" % n]
        for column, _, _ in COLUMNS:
            cells += ["%.0f" % median[column, n], "%.2f" % (median[column, n] / (n * median[column, 1]))]
        cells.append("%.2f" % (median["one thread", n] * n / median["16 velquist~", 1]))
        print("| " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
