#!/usr/bin/env python3
"""No gesture in the help patch can leave a parameter's range or make the
tank run away.

Usage: user_help_bounds.py BUILD_DIR SOURCE_DIR

Reads pd/velquist~-help.pd: each parameter has one slider and one number box,
bounded within its range (damp at most 0.5, and decay below 1 there), with a
slider step of at most a hundredth of its range; every number a message box
gives a parameter is within the controls' range; the level starts audible
and safe. Then, in one Pd run in batch mode with the built object:
  - the help patch, its $0 names made global so that a driver can reach
    them: numbers typed far outside the range come out of the patch's
    wiring clamped to the controls' ends, the preset comes out as it stands,
    and reset, pdsr and pdbs set the controls back to 0;
  - velquist~ at every corner of the controls (damp, decay, diff and
    predelay at either end, bandwidth and wet at their top; bandwidth 0
    lets nothing in and wet only mixes): after an impulse, the tank's
    level (env~, 0.37 s windows) falls by at least 10 dB from 20 s to 60 s,
    which the edge of the region, damp 0.5 with decay 1, does not.
"""
import os
import re
import subprocess
import sys
import tempfile
from itertools import product

TOPS = {"bandwidth": 0.9, "damp": 1, "decay": 1, "diff": 1, "predelay": 300, "wet": 1}
SAFE_DAMP = 0.5
TYPED = (float("inf"), float("-inf"), 7.0, -7.0)
GLOBAL = "helptest-"
DROP_DB = 10


def fail(what):
    sys.exit(f"FAIL: {what}")


def records(text):
    """The patch's records as lists of atoms, a box's width suffix dropped."""
    out = []
    for r in re.split(r"(?<!\\);\s*\n", text):
        atoms = r.split()
        if len(atoms) > 3 and atoms[-2] == "f" and atoms[-3].endswith(","):
            atoms = atoms[:-3] + [atoms[-3][:-1]]
        if atoms:
            out.append(atoms)
    return out


def main_canvas(recs):
    """The main canvas's boxes, in the order Pd numbers them for
    connections (a subpatch counts at its restore line), and its
    connections."""
    depth, boxes, links = 0, [], []
    for r in recs:
        if r[:2] == ["#N", "canvas"]:
            depth += 1
        elif r[1] == "restore":
            depth -= 1
            if depth == 1:
                boxes.append(r)
        elif depth == 1 and r[1] == "connect":
            links.append([int(a) for a in r[2:6]])
        elif depth == 1 and r[1] != "coords":
            boxes.append(r)
    return boxes, links


def check_controls(boxes):
    """Checks the sliders, number boxes and level; returns {name: top}."""
    sliders = [r for r in boxes if r[1] == "obj" and r[4] == "hsl"]
    numbers = [r for r in boxes if r[1] == "floatatom"]
    tops = {}
    for name, top in TOPS.items():
        s = [r for r in sliders if r[11] == f"\\$0-{name}"]
        n = [r for r in numbers if r[10] == f"\\$0-{name}-set"]
        if len(s) != 1 or len(n) != 1:
            fail(f"{name}: want one slider and one number box, got {len(s)} and {len(n)}")
        width, lo, hi, log = float(s[0][5]), float(s[0][7]), float(s[0][8]), s[0][9]
        if lo != 0 or not 0 < hi <= top or log != "0":
            fail(f"{name}: slider {lo:g}..{hi:g} (log {log}), want linear from 0 to at most {top}")
        if width - 1 < 100:
            fail(f"{name}: a slider {width:g} pixels wide steps {hi / (width - 1):g}")
        if (float(n[0][5]), float(n[0][6])) != (lo, hi) or n[0][9] != f"\\$0-{name}-shown":
            fail(f"{name}: number box {n[0][5]}..{n[0][6]}, want the slider's {lo:g}..{hi:g}")
        tops[name] = hi
    damp, decay = tops["damp"], tops["decay"]
    if damp > SAFE_DAMP or decay * decay * damp / (1 - damp) >= 1:
        fail(f"the controls reach damp {damp:g} with decay {decay:g}: outside the stable region")
    level = [r for r in sliders if r[13] == "level"]
    if len(level) != 1:
        fail("want one level slider")
    w, lo, hi, init, pos = (float(level[0][i]) for i in (5, 7, 8, 10, 21))
    start = lo + pos / 100 * (hi - lo) / (w - 1) if int(init) & 1 else lo
    if not 0.1 <= start <= 0.5:
        fail(f"the level starts at {start:g}, want 0.1 to 0.5")
    return tops


def parameter_pairs(atoms):
    """(name, value) for every parameter message in a message box's text."""
    pairs = []
    for part in " ".join(atoms).split("\\,"):
        words = part.replace("\\;", " ").split()
        if len(words) >= 2 and words[0] in TOPS:
            pairs.append((words[0], words[1]))
    return pairs


def check_messages(recs, tops):
    for r in recs:
        if r[1] == "msg":
            for name, value in parameter_pairs(r[4:]):
                if value != "\\$1" and not 0 <= float(value) <= tops[name]:
                    fail(f"message box '{' '.join(r[4:])}' gives {name} {value}")


def wired_help(text, boxes, links):
    """The help patch with global names, a receiver into what the preset
    feeds and a printer on what that sends on; and the preset's pairs."""
    presets = [i for i, r in enumerate(boxes)
               if r[1] == "msg" and {n for n, _ in parameter_pairs(r[4:])} == set(TOPS)]
    if len(presets) != 1:
        fail("want one preset message with all six parameters")
    fed = [b for a, _, b, _ in links if a == presets[0]]
    if len(fed) != 1:
        fail("the preset does not feed one box")
    pairs = [link[::2] for link in links]
    for i, r in enumerate(boxes):
        if r[1] == "msg" and r[4] in ("reset", "pdsr", "pdbs") and [i, fed[0]] not in pairs:
            fail(f"'{' '.join(r[4:])}' does not reach the box the preset feeds")
    n = len(boxes)
    extra = (f"#X obj 0 0 r {GLOBAL}in;\n#X obj 0 0 print tovq;\n"
             f"#X connect {n} 0 {fed[0]} 0;\n#X connect {fed[0]} 0 {n + 1} 0;\n")
    return text.replace("\\$0-", GLOBAL) + extra, parameter_pairs(boxes[presets[0]][4:])


def driver(tops, preset):
    """Types, clicks the preset, reset, pdsr and pdbs; runs the corners."""
    sends = [f"{GLOBAL}{name}-set {v:g}".replace("inf", "1e999") for name in TOPS for v in TYPED]
    sends.append("mark preset")
    sends += [f"{GLOBAL}in {name} {value}" for name, value in preset]
    for m in ("reset", "pdsr 48000", "pdbs 128"):
        sends += [f"mark {m}", f"{GLOBAL}in {m}"]
    boxes = ["obj 10 10 loadbang", "obj 10 10 t b b b", "msg 10 10 \\; " + " \\; ".join(sends),
             "msg 10 10 \\; pd dsp 1", "msg 10 10 1", "obj 10 10 sig~", "obj 10 10 rzero~ 1",
             "obj 10 10 delay 20000", "obj 10 10 delay 60000", "obj 10 10 delay 10",
             "msg 10 10 \\; pd quit", "obj 10 10 r mark", "obj 10 10 print mark"]
    links = [(0, 0, 1, 0), (1, 2, 2, 0), (1, 1, 3, 0), (1, 0, 4, 0), (4, 0, 5, 0), (5, 0, 6, 0),
             (1, 0, 7, 0), (1, 0, 8, 0), (8, 0, 9, 0), (9, 0, 10, 0), (11, 0, 12, 0)]
    corners = list(product(*[(0, tops[k]) for k in ("damp", "decay", "diff", "predelay")]))
    for damp, decay, diff, predelay in corners:
        n = len(boxes)
        boxes += ["obj 10 10 velquist~",
                  f"msg 10 10 bandwidth {tops['bandwidth']:g} \\, damp {damp:g} \\, "
                  f"decay {decay:g} \\, diff {diff:g} \\, predelay {predelay:g} \\, wet {tops['wet']:g}",
                  "obj 10 10 env~ 16384 16384",
                  "obj 10 10 f", "obj 10 10 f", "obj 10 10 f",  # at 20 s, its keeper, at 60 s
                  "obj 10 10 t b b", "obj 10 10 pack f f",
                  f"obj 10 10 list prepend {damp:g} {decay:g} {diff:g} {predelay:g}",
                  "obj 10 10 print corner"]
        links += [(1, 2, n + 1, 0), (n + 1, 0, n, 0), (6, 0, n, 0), (n, 0, n + 2, 0),
                  (n + 2, 0, n + 3, 1), (n + 2, 0, n + 5, 1), (7, 0, n + 3, 0),
                  (n + 3, 0, n + 4, 1), (8, 0, n + 6, 0), (n + 6, 1, n + 5, 0),
                  (n + 5, 0, n + 7, 1), (n + 6, 0, n + 4, 0), (n + 4, 0, n + 7, 0),
                  (n + 7, 0, n + 8, 0), (n + 8, 0, n + 9, 0)]
    lines = ["#N canvas 0 0 400 300 10;"] + [f"#X {b};" for b in boxes]
    lines += ["#X connect %d %d %d %d;" % link for link in links]
    return "\n".join(lines) + "\n", corners


def check_wiring(log, tops, preset):
    """What the help patch's wiring sent on, between the driver's marks."""
    sections, current = {}, "typed"
    for line in log:
        if line.startswith("mark: "):
            current = line[6:]
            sections[current] = []
        elif line.startswith("tovq: "):
            sections.setdefault(current, []).append(line[6:].split())

    def same(got, want, what):
        # Pd prints floats with %g: six digits.
        def close(g, w):
            return g[0] == w[0] and abs(float(g[1]) - float(w[1])) <= 1e-5 * max(1, abs(float(w[1])))
        if len(got) != len(want) or not all(close(g, w) for g, w in zip(got, want)):
            fail(f"{what}: the help patch sent {got}, want {want}")

    typed = [(n, str(min(max(v, 0), tops[n]))) for n in TOPS for v in TYPED]
    same(sections.get("typed", []), typed, "typed numbers")
    same(sections.get("preset", []), preset, "the preset")
    zeros = [[n, "0"] for n in TOPS]
    for m in ("reset", "pdsr 48000", "pdbs 128"):
        same(sorted(sections.get(m, [])), sorted(zeros), m)  # a fan-out: any order


def check_corners(log, corners):
    seen = 0
    for line in log:
        if line.startswith("corner: "):
            damp, decay, diff, predelay, early, late = map(float, line.split()[1:])
            seen += 1
            if late > 0 and late > early - DROP_DB:
                fail(f"damp {damp:g} decay {decay:g} diff {diff:g} predelay {predelay:g}: "
                     f"the tank's level went from {early} dB at 20 s to {late} dB at 60 s")
    if seen != len(corners):
        fail(f"{seen} of {len(corners)} corners reported")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, src = sys.argv[1], sys.argv[2]
    text = open(os.path.join(src, "pd", "velquist~-help.pd")).read()
    recs = records(text)
    boxes, links = main_canvas(recs)
    tops = check_controls(boxes)
    check_messages(recs, tops)
    help_text, preset = wired_help(text, boxes, links)
    drive, corners = driver(tops, preset)
    with tempfile.TemporaryDirectory() as work:
        for name, body in (("help.pd", help_text), ("drive.pd", drive)):
            with open(os.path.join(work, name), "w") as f:
                f.write(body)
        r = subprocess.run(["pd", "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr",
                            "-path", build, "-open", os.path.join(work, "help.pd"),
                            "-open", os.path.join(work, "drive.pd")],
                           capture_output=True, text=True, timeout=120)
    log = r.stderr.splitlines()
    bad = [l for l in log if re.search(r"error|couldn't create|failed", l, re.I)]
    if r.returncode != 0 or bad:
        fail("Pd reported:\n" + "\n".join(bad or log))
    check_wiring(log, tops, preset)
    check_corners(log, corners)
    print(f"user_help_bounds: ok ({len(corners)} corners)")


if __name__ == "__main__":
    main()
