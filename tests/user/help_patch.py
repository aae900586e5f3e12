"""The help patch pd/velquist~-help.pd read as Pd's records, and what the
user tests check in it (usertest.py):

  help         a message box for every message of the object, the
               [pd reference] subpatch and a [dac~] (check_contents)
  help_bounds  no gesture in the help patch can leave a parameter's range or
               make the tank run away. Each parameter has one slider and one
               number box, bounded within its range (damp at most 0.5, and
               decay below 1 there), with a slider step of at most a
               hundredth of its range; every number a message box gives a
               parameter is within the controls' range; the level starts
               audible and safe (check_controls, check_messages). Then,
               with the built object in Pd:
                 - the help patch, its $0 names made global so that a
                   driver can reach them (wired_help, driver): numbers
                   typed far outside the range come out of the patch's
                   wiring clamped to the controls' ends, the preset comes
                   out as it stands, and reset, pdsr and pdbs set the
                   controls back to 0 (check_wiring);
                 - velquist~ at every corner of the controls (corners;
                   bandwidth 0 lets nothing in and wet only mixes): after
                   an impulse, the tank's level (env~, 0.37 s windows) falls
                   by at least 10 dB from 20 s to 60 s, which the edge of
                   the region, damp 0.5 with decay 1, does not
                   (check_corners).
"""
import re
from itertools import product

from pdbatch import SR, Batch, check

TOPS = {"bandwidth": 0.9, "damp": 1, "decay": 1, "diff": 1, "predelay": 300, "wet": 1}
SAFE_DAMP = 0.5
TYPED = (float("inf"), float("-inf"), 7.0, -7.0)
GLOBAL = "helptest-"
DROP_DB = 10
EARLY, LATE, WINDOW = 20 * SR, 60 * SR, 16384
# Every message of the object has a box to click.
MESSAGES = ["bang", "bandwidth", "damp", "decay", "diff", "predelay", "wet", "reset", "pdsr", "pdbs", "pdset"]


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
        check(len(s) == 1 and len(n) == 1, f"{name}: want one slider and one number box, got {len(s)} and {len(n)}")
        width, lo, hi, log = float(s[0][5]), float(s[0][7]), float(s[0][8]), s[0][9]
        check(lo == 0 and 0 < hi <= top and log == "0",
              f"{name}: slider {lo:g}..{hi:g} (log {log}), want linear from 0 to at most {top}")
        check(width - 1 >= 100, f"{name}: a slider {width:g} pixels wide steps {hi / (width - 1):g}")
        check((float(n[0][5]), float(n[0][6])) == (lo, hi) and n[0][9] == f"\\$0-{name}-shown",
              f"{name}: number box {n[0][5]}..{n[0][6]}, want the slider's {lo:g}..{hi:g}")
        tops[name] = hi
    damp, decay = tops["damp"], tops["decay"]
    check(damp <= SAFE_DAMP and decay * decay * damp / (1 - damp) < 1,
          f"the controls reach damp {damp:g} with decay {decay:g}: outside the stable region")
    level = [r for r in sliders if r[13] == "level"]
    check(len(level) == 1, "want one level slider")
    w, lo, hi, init, pos = (float(level[0][i]) for i in (5, 7, 8, 10, 21))
    start = lo + pos / 100 * (hi - lo) / (w - 1) if int(init) & 1 else lo
    check(0.1 <= start <= 0.5, f"the level starts at {start:g}, want 0.1 to 0.5")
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
                check(value == "\\$1" or 0 <= float(value) <= tops[name],
                      f"message box '{' '.join(r[4:])}' gives {name} {value}")


def wired_help(text, boxes, links):
    """The help patch with global names, a receiver into what the preset
    feeds and a printer on what that sends on; and the preset's pairs."""
    presets = [i for i, r in enumerate(boxes)
               if r[1] == "msg" and {n for n, _ in parameter_pairs(r[4:])} == set(TOPS)]
    check(len(presets) == 1, "want one preset message with all six parameters")
    fed = [b for a, _, b, _ in links if a == presets[0]]
    check(len(fed) == 1, "the preset does not feed one box")
    pairs = [link[::2] for link in links]
    for i, r in enumerate(boxes):
        check(not (r[1] == "msg" and r[4] in ("reset", "pdsr", "pdbs") and [i, fed[0]] not in pairs),
              f"'{' '.join(r[4:])}' does not reach the box the preset feeds")
    n = len(boxes)
    extra = (f"#X obj 0 0 r {GLOBAL}in;\n#X obj 0 0 print tovq;\n"
             f"#X connect {n} 0 {fed[0]} 0;\n#X connect {fed[0]} 0 {n + 1} 0;\n")
    return text.replace("\\$0-", GLOBAL) + extra, parameter_pairs(boxes[presets[0]][4:])


def driver(tops, preset):
    """A Batch that types into the help patch, clicks the preset, reset,
    pdsr and pdbs."""
    sends = [f"{GLOBAL}{name}-set {v:g}".replace("inf", "1e999") for name in TOPS for v in TYPED]
    sends.append("mark preset")
    sends += [f"{GLOBAL}in {name} {value}" for name, value in preset]
    for m in ("reset", "pdsr 48000", "pdbs 128"):
        sends += [f"mark {m}", f"{GLOBAL}in {m}"]
    b = Batch(0)
    b.send(0, *sends)
    b.connect(b.obj("r mark"), 0, b.obj("print mark"), 0)
    return b


def corners(tops):
    """The settings at every corner of the controls: damp, decay, diff and
    predelay at either end, bandwidth and wet at their top."""
    return [dict(bandwidth=tops["bandwidth"], damp=damp, decay=decay, diff=diff, predelay=predelay, wet=tops["wet"])
            for damp, decay, diff, predelay in product(*[(0, tops[k]) for k in ("damp", "decay", "diff", "predelay")])]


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
        check(len(got) == len(want) and all(close(g, w) for g, w in zip(got, want)),
              f"{what}: the help patch sent {got}, want {want}")

    typed = [(n, str(min(max(v, 0), tops[n]))) for n in TOPS for v in TYPED]
    same(sections.get("typed", []), typed, "typed numbers")
    same(sections.get("preset", []), preset, "the preset")
    zeros = [[n, "0"] for n in TOPS]
    for m in ("reset", "pdsr 48000", "pdbs 128"):
        same(sorted(sections.get(m, [])), sorted(zeros), m)  # a fan-out: any order


def check_corners(settings, found):
    """found: the tank's level (dB) at EARLY and LATE after an impulse for
    each of the settings."""
    for s, (early, late) in zip(settings, found):
        check(late <= 0 or late <= early - DROP_DB,
              f"damp {s['damp']:g} decay {s['decay']:g} diff {s['diff']:g} predelay {s['predelay']:g}: "
              f"the tank's level went from {early} dB at 20 s to {late} dB at 60 s")


def check_contents(recs):
    for sel in MESSAGES:
        check(any(r[1] == "msg" and r[4:5] == [sel] for r in recs), f"no message box for {sel}")
    check(any(r[1:2] + r[4:] == ["restore", "pd", "reference"] for r in recs), "no [pd reference] subpatch")
    check(any(r[1:2] + r[4:] == ["obj", "dac~"] for r in recs), "no [dac~] in the example")
