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
Standard library only.
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SR = 44100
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
OTHERS = "bandwidth 0.7 \\, diff 0.6 \\, predelay 200 \\, wet 1"


PATCH = """#N canvas 0 0 400 300 10;
#X obj 10 10 loadbang;
#X obj 10 30 t b b b;
#X msg 10 50 \\; pd dsp 1;
#X msg 10 70 {others} \\, damp {d1} \\, decay {y1};
#X obj 10 90 velquist~;
#X msg 10 110 1;
#X obj 10 130 sig~;
#X obj 10 150 rzero~ 1;
#X obj 10 170 delay {hold_ms};
#X msg 10 190 {reset}damp {d2} \\, decay {y2};
#X obj 10 210 tabwrite~ chunk;
#X obj 10 230 array define chunk {chunk};
#X obj 10 250 delay {stop_ms};
#X msg 10 270 \\; pd quit;
#X obj 10 290 metro 1 {chunk} samp;
#X obj 10 310 t b b b;
#X obj 10 330 array max chunk;
#X obj 10 350 array min chunk;
#X obj 10 370 pack f f;
#X obj 10 390 print peak;
#X connect 0 0 1 0;
#X connect 1 1 2 0;
#X connect 1 2 3 0;
#X connect 3 0 4 0;
#X connect 1 0 5 0;
#X connect 5 0 6 0;
#X connect 6 0 7 0;
#X connect 7 0 4 0;
#X connect 1 0 8 0;
#X connect 8 0 9 0;
#X connect 9 0 4 0;
#X connect 4 0 10 0;
#X connect 8 0 14 0;
#X connect 14 0 15 0;
#X connect 15 2 17 0;
#X connect 15 1 16 0;
#X connect 16 0 18 0;
#X connect 17 0 18 1;
#X connect 18 0 19 0;
#X connect 15 0 10 0;
#X connect 1 0 12 0;
#X connect 12 0 13 0;
"""


def chunk_peaks(build, work, runaway, recovery, seconds):
    """Peaks of the left output per chunk after the switch to `recovery`."""
    (d1, y1, hold), (d2, y2, reset) = runaway, recovery
    chunks = int(seconds * SR / CHUNK) + 1
    # The metro's first tick restarts the recorder at the switch; each later
    # tick reads the chunk just recorded before restarting it.
    stop_ms = hold * 1000 + chunks * CHUNK * 1000 / SR + 1
    path = os.path.join(work, f"r_{d1}_{y1}_{hold}_{d2}_{y2}_{reset}.pd")
    with open(path, "w") as f:
        f.write(PATCH.format(others=OTHERS, d1=d1, y1=y1, d2=d2, y2=y2, hold_ms=hold * 1000,
                             chunk=CHUNK, stop_ms=stop_ms,
                             reset=f"reset \\, {OTHERS} \\, " if reset else ""))
    r = subprocess.run(["pd", "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr", "-r", str(SR),
                        "-path", build, "-open", path],
                       capture_output=True, text=True, timeout=1200)
    peaks, other = [], []
    for line in r.stderr.splitlines():
        if line.startswith("peak: "):
            hi, lo = map(float, line.split()[1:3])
            peaks.append(max(hi, -lo))
        else:
            other.append(line)
    if r.returncode != 0 or other:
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
