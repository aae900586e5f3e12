#!/usr/bin/env python3
"""How long velquist~ takes to come back from a runaway tank.

Usage: recovery.py BUILD_DIR [MAX_SECONDS]

For every pair of a runaway setting (damp and decay outside the stable
region, held for a while after a unit impulse) and a recovery setting
(inside it), one Pd run in batch mode: the built object with the help
patch's other settings (bandwidth 0.7, diff 0.6, predelay 200, wet 1) goes
into the runaway setting, then into the recovery setting with silence at
the inputs, and the left output is recorded with tabwrite~ in chunks of
16384 samples; [array max] and [array min] give each chunk's peak. Prints a
table: how long after the switch the output still reaches full scale
(peak >= 0.99) and until its peak stays below -60 dBFS (0.001), both to
the end of a chunk (0.37 s). MAX_SECONDS (default 1800) bounds each run;
"> N" means not yet reached then. docs/recovery.txt holds its output.
Standard library only, and scripts/pdbatch.py.
"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from pdbatch import SR, Batch, run  # noqa: E402

CHUNK = 16384
FULL, QUIET = 0.99, 0.001
# (damp, decay, seconds held)
RUNAWAY = [(1, 0.85, 0.3), (1, 0.85, 5), (1, 0.85, 60), (1, 1, 5), (1, 0.3, 5), (0.7, 0.7, 60),
           (0.6, 0.9, 60), (0.55, 0.95, 60), (0.55, 0.95, 600)]
# (damp, decay, reset first): the help patch's preset, faster and slower
# settings, the slowest corner of the help patch's controls, the edge of the
# region, and the preset after a reset.
RECOVERY = [(0, 0, 0), (0.3, 0.5, 0), (0.45, 0.85, 0), (0.5, 0.9, 0), (0.5, 0.95, 0),
            (0.45, 0.99, 0), (0.5, 0.99, 0), (0.5, 1, 0), (0.45, 0.85, 1)]
OTHERS = "bandwidth 0.7, diff 0.6, predelay 200, wet 1"


def recovery_patch(runaway, recovery, chunks):
    """The impulse into the runaway setting, the switch to the recovery
    setting after the time held, and from then on the peaks of `chunks`
    chunks of the left output printed as "peak: MAX MIN"."""
    (d1, y1, hold), (d2, y2, reset) = runaway, recovery
    switch = round(hold * SR)
    # Quits at the block after the one that reads the last chunk (a block
    # boundary: a time Pd's [delay] takes exactly).
    b = Batch((switch + chunks * CHUNK) // 64 * 64 + 64)
    vq = b.obj("velquist~")
    start = b.msg(f"{OTHERS}, damp {d1}, decay {y1}")
    b.connect(start, 0, vq, 0)
    b.at(0, start)
    b.connect(b.impulse(), 0, vq, 0)
    back = b.msg(f"{'reset, ' + OTHERS + ', ' if reset else ''}damp {d2}, decay {y2}")
    b.connect(back, 0, vq, 0)
    # The metro's first tick restarts the recorder at the switch; each later
    # tick reads the chunk just recorded before restarting it.
    recorder = b.obj("tabwrite~ chunk")
    b.connect(vq, 0, recorder, 0)
    b.obj(f"array define chunk {CHUNK}")
    metro, tick, peak = b.obj(f"metro 1 {CHUNK} samp"), b.obj("t b b b"), b.obj("pack f f")
    lowest, highest = b.obj("array min chunk"), b.obj("array max chunk")
    b.chain(metro, tick)
    b.connect(tick, 2, lowest, 0)
    b.connect(lowest, 0, peak, 1)
    b.connect(tick, 1, highest, 0)
    b.chain(highest, peak, b.obj("print peak"))
    b.connect(tick, 0, recorder, 0)
    b.at(switch, back, metro)
    return b


def chunk_peaks(build, work, runaway, recovery, seconds):
    """Peaks of the left output per chunk after the switch to `recovery`."""
    chunks = int(seconds * SR / CHUNK) + 1
    folder = os.path.join(work, "r_%s_%s_%s_%s_%s_%s" % (runaway + recovery))
    os.makedirs(folder)
    path = os.path.join(folder, "recovery.pd")
    recovery_patch(runaway, recovery, chunks).write(path)
    r = run(path, paths=[build], rate=SR, timeout=1200)
    peaks, other = [], []
    for line in r.err.splitlines():
        if line.startswith("peak: "):
            hi, lo = map(float, line.split()[1:3])
            peaks.append(max(hi, -lo))
        else:
            other.append(line)
    if r.rc != 0 or other:
        sys.exit(f"recovery: Pd failed on {path}:\n" + "\n".join(other))
    return peaks[1:]  # the first tick read an empty chunk


def last_above(peaks, level):
    """Seconds to the end of the last chunk whose peak reaches `level`, or
    None when that is the last chunk recorded (still there at the end)."""
    last = max((i for i, p in enumerate(peaks) if p >= level), default=-1)
    return None if last == len(peaks) - 1 else (last + 1) * CHUNK / SR


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) == 3 else 1800
    pairs = [(a, b) for a in RUNAWAY for b in RECOVERY]
    with tempfile.TemporaryDirectory() as work, ThreadPoolExecutor(min(8, os.cpu_count())) as ex:
        results = list(ex.map(lambda p: chunk_peaks(build, work, p[0], p[1], seconds), pairs))

    def show(t):
        if t is None:
            return f"> {seconds:.0f}"
        return f"< {CHUNK / SR:.2f}" if t == 0 else f"{t:.1f}"

    print("runaway damp/decay, held s | back to damp/decay | full scale for s | above -60 dBFS for s")
    for (a, b), peaks in zip(pairs, results):
        back = f"reset, {b[0]}/{b[1]}" if b[2] else f"{b[0]}/{b[1]}"
        print(f"{a[0]}/{a[1]}, {a[2]} | {back} | {show(last_above(peaks, FULL))}"
              f" | {show(last_above(peaks, QUIET))}")


if __name__ == "__main__":
    main()
