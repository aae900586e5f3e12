"""The help patch pd/velquist~-help.pd read as Pd's records, and what the
user tests check in it (usertest.py):

  help         a message box for every message of the object, the
               [pd reference] subpatch, a [dac~], and last on the canvas
               a [pd META] with the meta patch's lines, whose DESCRIPTION
               goes on to name the panel (check_contents)
  help_bounds  no gesture in the help patch can leave a parameter's range,
               make the tank run away or leave the object built for another
               rate. Each parameter has one slider and one number box,
               bounded within its range (damp at most 0.5, and decay below
               1 there), all sliders of one length, with a step of at most
               a hundredth of the range; every number a message box gives a
               parameter is within the controls' range, and every rebuild
               it asks for is for a positive rate or size (check_controls,
               check_messages). Then, with the built object in Pd:
                 - the help patch, its $0 names made global and a receiver
                   on each box a user clicks, so that a driver can reach
                   them (Help, driver): numbers typed far outside the
                   range come out of the patch's wiring clamped to the
                   controls' ends, the preset comes out as it stands, and
                   every reset and rebuild sets the controls back to 0;
                   after each rebuild to another rate or block size, the
                   box that goes back builds the object for Pd's own again,
                   which the object's report shows, in Pd at two rates
                   (check_wiring);
                 - velquist~ at every corner of the controls (corners;
                   bandwidth 0 lets nothing in and wet only mixes): after
                   an impulse, the tank's level (env~, 0.37 s windows) falls
                   by at least 10 dB from 20 s to 60 s, which the edge of
                   the region, damp 0.5 with decay 1, does not
                   (check_corners).
  help_level   the level sits before the object and keeps the preset below
               the output limit with the patch's own source: the help patch
               playing its plucks through the preset peaks at the object's
               outputs below START_PEAK at the level it starts with, and
               below TOP_PEAK at the top of the level slider; with the level
               at 0 the output dies away while the plucks go on
               (level_driver, check_level).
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
REBUILDS = ("pdsr", "pdbs")
# Pd's own block size: sys_getblksize() gives Pd's fixed DSP block.
PD_BLOCK = 64
REPORT = re.compile(r"^velquist~ samplerate: (\S+), blocksize: (\S+)$")
# The level: seconds at the start level, at the slider's top, then at 0 the
# seconds until the tail is measured and how long.
AT_START, AT_TOP, TAIL_AFTER, TAIL = 20, 20, 4, 2
START_PEAK, TOP_PEAK, TAIL_PEAK, AUDIBLE = 0.5, 0.9, 0.001, 0.05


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


def subpatch_lines(recs, name):
    """The records inside [pd NAME], without its canvas and restore lines."""
    start = next((i for i, r in enumerate(recs) if r[:2] == ["#N", "canvas"] and r[-2:] == [name, "0"]), None)
    check(start is not None, f"no [pd {name}]")
    depth = 0
    for i in range(start, len(recs)):
        depth += recs[i][:2] == ["#N", "canvas"]
        depth -= recs[i][1] == "restore"
        if depth == 0:
            return recs[start + 1:i]
    check(False, f"[pd {name}] is not closed")


def check_controls(boxes):
    """Checks the sliders and number boxes; returns {name: top}."""
    sliders = [r for r in boxes if r[1] == "obj" and r[4] == "hsl"]
    numbers = [r for r in boxes if r[1] == "floatatom"]
    widths = {r[5] for r in sliders}
    check(len(widths) == 1, f"the sliders have the lengths {sorted(widths)}: their lengths look like ranges")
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
    return tops


def level_slider(boxes):
    """The index of the level slider, its start value and its top."""
    found = [i for i, r in enumerate(boxes) if r[1] == "obj" and r[4] == "hsl" and r[13] == "level"]
    check(len(found) == 1, "want one level slider")
    r = boxes[found[0]]
    w, lo, hi, init, pos = (float(r[i]) for i in (5, 7, 8, 10, 21))
    start = lo + pos / 100 * (hi - lo) / (w - 1) if int(init) & 1 else lo
    check(lo == 0 and 0 < start <= hi, f"the level slider runs {lo:g}..{hi:g} and starts at {start:g}")
    return found[0], start, hi


def message_parts(atoms):
    """The messages of a message box's text, each as a list of words."""
    return [part.replace("\\;", " ").split() for part in " ".join(atoms).split("\\,")]


def parameter_pairs(atoms):
    """(name, value) for every parameter message in a message box's text."""
    return [(w[0], w[1]) for w in message_parts(atoms) if len(w) >= 2 and w[0] in TOPS]


def check_messages(recs, tops):
    """Every number a message box gives a parameter is within the controls'
    range, and every rebuild is for a positive number: a "pdsr $1" clicked
    by itself would rebuild for a rate of 0."""
    for r in recs:
        if r[1] != "msg":
            continue
        text = " ".join(r[4:])
        for name, value in parameter_pairs(r[4:]):
            check(value == "\\$1" or 0 <= float(value) <= tops[name], f"message box '{text}' gives {name} {value}")
        for w in message_parts(r[4:]):
            if w[:1] and w[0] in REBUILDS:
                check(len(w) > 1 and re.fullmatch(r"[0-9.]+", w[1]) and float(w[1]) > 0,
                      f"message box '{text}' rebuilds with {' '.join(w[1:]) or 'nothing'}")


def working_object(boxes, links):
    """The index of the [velquist~] whose outlets are wired."""
    found = {a for a, _, _, _ in links if boxes[a][1] == "obj" and boxes[a][4] == "velquist~"}
    check(len(found) == 1, f"want one [velquist~] with its outlets wired, got {len(found)}")
    return found.pop()


def one(found, what):
    check(len(found) == 1, f"want {what}, found {len(found)}")
    return found[0]


class Help:
    """The help patch prepared for a driver: its $0 names made global, a
    receiver GLOBAL + "click-N" into every box N a user clicks, a printer
    on what the box the preset feeds sends on, and the object's outputs
    sent on as the signals GLOBAL + "out0" and "out1". The boxes a test
    clicks, by index:

      preset    the message box with all six parameters (pairs: its
                parameters), which feeds the box `fed`
      report    the bang message into the object
      play      the toggle of the source's [metro]
      rebuilds  (box, selector, value) of each rebuild to a fixed value
      back      {selector: the box that goes back to Pd's own value}
    """

    def __init__(self, text):
        boxes, links = main_canvas(records(text))
        self.boxes = boxes
        pairs = [link[::2] for link in links]
        vq = working_object(boxes, links)
        self.preset = one([i for i, r in enumerate(boxes)
                           if r[1] == "msg" and {n for n, _ in parameter_pairs(r[4:])} == set(TOPS)],
                          "one preset message with all six parameters")
        self.pairs = parameter_pairs(boxes[self.preset][4:])
        self.fed = one([b for a, b in pairs if a == self.preset], "the preset to feed one box")
        for i, r in enumerate(boxes):
            check(not (r[1] == "msg" and r[4] in ("reset",) + REBUILDS and [i, self.fed] not in pairs),
                  f"'{' '.join(r[4:])}' does not reach the box the preset feeds")
        self.report = one([i for i, r in enumerate(boxes) if r[1] == "msg" and r[4:] == ["bang"] and [i, vq] in pairs],
                          "a bang message into [velquist~]")
        metros = [b for _, b in pairs if boxes[b][4:5] == ["metro"]]
        self.play = one([a for a, b in pairs if boxes[a][4:5] == ["tgl"] and b in metros], "a toggle on a [metro]")
        self.rebuilds = [(i, r[4], float(r[5])) for i, r in enumerate(boxes)
                         if r[1] == "msg" and r[4] in REBUILDS and r[4:] != ["pdbs", str(PD_BLOCK)]]
        check({s for _, s, _ in self.rebuilds} == set(REBUILDS), "want a rebuild example for pdsr and for pdbs")
        rate = [b for _, b in pairs if boxes[b][4:5] == ["samplerate~"]]
        self.back = {"pdsr": one([a for a, b in pairs if b in rate and boxes[a][1] == "msg"],
                                 "a message box into [samplerate~]"),
                     "pdbs": one([i for i, r in enumerate(boxes) if r[1] == "msg" and r[4:] == ["pdbs", str(PD_BLOCK)]],
                                 f"a 'pdbs {PD_BLOCK}' message box")}
        self.reset = one([i for i, r in enumerate(boxes) if r[1] == "msg" and r[4:] == ["reset"]], "a reset message")
        clicked = [i for i, r in enumerate(boxes) if r[1] == "msg" or r[4:5] in (["tgl"], ["hsl"])]
        n, m = len(boxes), len(boxes) + len(clicked)
        extra = [f"#X obj 0 0 r {GLOBAL}click-{i};" for i in clicked]
        extra += ["#X obj 0 0 print tovq;", f"#X obj 0 0 s~ {GLOBAL}out0;", f"#X obj 0 0 s~ {GLOBAL}out1;"]
        extra += [f"#X connect {n + k} 0 {i} 0;" for k, i in enumerate(clicked)]
        extra += [f"#X connect {self.fed} 0 {m} 0;", f"#X connect {vq} 0 {m + 1} 0;", f"#X connect {vq} 1 {m + 2} 0;"]
        self.text = text.replace("\\$0-", GLOBAL) + "\n".join(extra) + "\n"

    def write(self, path):
        with open(path, "w") as f:
            f.write(self.text)


def click(box, value="bang"):
    return f"{GLOBAL}click-{box} {value}"


def driver(help):
    """A Batch that types into the help patch, clicks the preset, reset,
    each rebuild and the box that goes back, with the object's report after
    each rebuild and after going back."""
    sends = [f"{GLOBAL}{name}-set {v:g}".replace("inf", "1e999") for name in TOPS for v in TYPED]
    sends += ["mark preset", click(help.preset), "mark reset", click(help.reset)]
    for box, selector, _ in help.rebuilds:
        sends += [f"mark {box}", click(box), click(help.report)]
        sends += [f"mark back {box}", click(help.back[selector]), click(help.report)]
    b = Batch(0)
    b.send(0, *sends)
    b.connect(b.obj("r mark"), 0, b.obj("print mark"), 0)
    return b


def corners(tops):
    """The settings at every corner of the controls: damp, decay, diff and
    predelay at either end, bandwidth and wet at their top."""
    return [dict(bandwidth=tops["bandwidth"], damp=damp, decay=decay, diff=diff, predelay=predelay, wet=tops["wet"])
            for damp, decay, diff, predelay in product(*[(0, tops[k]) for k in ("damp", "decay", "diff", "predelay")])]


def check_wiring(log, tops, help, rate):
    """What the help patch's wiring sent on and what the object reported,
    between the driver's marks, in Pd at the rate."""
    sent, reports, current = {}, {}, "typed"
    for line in log:
        if line.startswith("mark: "):
            current = line[6:]
        elif line.startswith("tovq: "):
            sent.setdefault(current, []).append(line[6:].split())
        elif REPORT.match(line):
            reports.setdefault(current, []).append(tuple(float(v) for v in REPORT.match(line).groups()))

    def same(got, want, what):
        # Pd prints floats with %g: six digits.
        def close(g, w):
            return g[0] == w[0] and abs(float(g[1]) - float(w[1])) <= 1e-5 * max(1, abs(float(w[1])))
        check(len(got) == len(want) and all(close(g, w) for g, w in zip(got, want)),
              f"{what}: the help patch sent {got}, want {want}")

    same(sent.get("typed", []), [(n, str(min(max(v, 0), tops[n]))) for n in TOPS for v in TYPED], "typed numbers")
    same(sent.get("preset", []), help.pairs, "the preset")
    zeros = sorted([n, "0"] for n in TOPS)
    same(sorted(sent.get("reset", [])), zeros, "reset")  # a fan-out: any order
    for box, selector, value in help.rebuilds:
        text = " ".join(help.boxes[box][4:])
        built = (value, PD_BLOCK) if selector == "pdsr" else (rate, value)
        for mark, what, want in ((f"{box}", f"'{text}'", built),
                                 (f"back {box}", f"going back after '{text}'", (rate, PD_BLOCK))):
            same(sorted(sent.get(mark, [])), zeros, what)
            check(reports.get(mark) == [want], f"{what} in Pd at {rate} Hz: the object reports (rate, block size) "
                                               f"{reports.get(mark)}, want {want}")


def check_corners(settings, found):
    """found: the tank's level (dB) at EARLY and LATE after an impulse for
    each of the settings."""
    for s, (early, late) in zip(settings, found):
        check(late <= 0 or late <= early - DROP_DB,
              f"damp {s['damp']:g} decay {s['decay']:g} diff {s['diff']:g} predelay {s['predelay']:g}: "
              f"the tank's level went from {early} dB at 20 s to {late} dB at 60 s")


def level_driver(help):
    """A Batch that clicks the preset and starts the plucks, leaves the level
    where it starts for AT_START seconds, puts it at its top for AT_TOP
    seconds and then at 0, and prints the peak of the object's outputs in
    each of three windows (the last TAIL seconds long, TAIL_AFTER seconds
    after the level went to 0) as "peak: WINDOW VALUE"."""
    level, _, top = level_slider(help.boxes)
    windows = [(0, AT_START), (AT_START, AT_TOP), (AT_START + AT_TOP + TAIL_AFTER, TAIL)]
    end = windows[-1][0] + TAIL
    b = Batch(end * SR)
    b.send(0, click(help.preset), click(help.play))
    b.send(AT_START * SR, click(level, f"{top:g}"))
    b.send((AT_START + AT_TOP) * SR, click(level, 0))
    outputs = [b.obj(f"r~ {GLOBAL}out{outlet}") for outlet in (0, 1)]
    for k, (start, seconds) in enumerate(windows):
        for outlet, signal in enumerate(outputs):
            name = f"w{k}_{outlet}"
            b.obj(f"array define {name} {seconds * SR}")
            rec = b.obj(f"tabwrite~ {name}")
            b.connect(signal, 0, rec, 0)
            b.at(start * SR, rec)
            for kind in ("max", "min"):
                extreme = b.obj(f"array {kind} {name}")
                b.chain(extreme, b.obj("abs"), b.obj(f"list prepend {k}"), b.obj("print peak"))
                b.at(end * SR, extreme)
    return b


def check_level(log, boxes):
    _, start, top = level_slider(boxes)
    peaks = [0.0, 0.0, 0.0]
    for line in log:
        if line.startswith("peak: "):
            k, value = line.split()[1:]
            peaks[int(k)] = max(peaks[int(k)], float(value))
    at_start, at_top, tail = peaks
    check(AUDIBLE < at_start < START_PEAK,
          f"the preset at the level the help patch starts with ({start:g}) peaks at {at_start:g} at the outputs, "
          f"want {AUDIBLE:g} to {START_PEAK:g}")
    check(at_top < TOP_PEAK, f"the preset at the top of the level ({top:g}) peaks at {at_top:g}, want below {TOP_PEAK:g}")
    check(tail < TAIL_PEAK, f"{TAIL_AFTER} s after the level went to 0 the outputs still peak at {tail:g}: "
                            "the level does not sit before the object")
    return peaks


def check_layout(recs, selectors):
    """What every help patch of ours has: a message box for each selector,
    the [pd reference] subpatch, a [dac~] in the example, and last on the
    canvas a [pd META]."""
    for sel in selectors:
        check(any(r[1] == "msg" and r[4:5] == [sel] for r in recs), f"no message box for {sel}")
    check(any(r[1:2] + r[4:] == ["restore", "pd", "reference"] for r in recs), "no [pd reference] subpatch")
    check(any(r[1:2] + r[4:] == ["obj", "dac~"] for r in recs), "no [dac~] in the example")
    boxes, _ = main_canvas(recs)
    check(boxes[-1][1:2] + boxes[-1][4:] == ["restore", "pd", "META"], "[pd META] is not the help patch's last box")


def check_contents(recs, meta):
    """recs: the help patch's records; meta: the meta patch's."""
    check_layout(recs, MESSAGES)
    texts = [" ".join(r[4:]) for r in subpatch_lines(recs, "META")]
    want = [" ".join(r[4:]) for r in subpatch_lines(meta, "META")]
    # The library's DESCRIPTION names the panel too; the object's, its own.
    same = [a == b or a.startswith("DESCRIPTION ") and b.startswith(a + " ") for a, b in zip(texts, want)]
    check(len(texts) == len(want) and all(same), f"the help patch's [pd META] holds {texts}, the meta patch's {want}")


# ---------------------------------------------------------------- the panel and its help patch
#
#   panel_help         the panel's help patch opens in Pd without any error,
#                      also with DSP on, has a message box for every message
#                      of the object and of the panel, the [pd reference]
#                      subpatch, a [dac~], and last a [pd META] naming the
#                      panel, with the meta patch's other lines
#                      (check_panel_contents)
#   panel_help_bounds  the panel's controls: one slider and one number box
#                      for each parameter, the mix and the level, with the
#                      same range, within the object's and, for damp and
#                      decay, within the help patch's (whose corners
#                      help_bounds measures), one number box for the glide
#                      (check_panel_controls); then, with the built object in
#                      Pd at 96 kHz, every control driven to both ends (far
#                      outside them), every ready setting and every message
#                      box of the help clicked: what the panel sends its
#                      [velquist~] stays in the controls' ranges, wet always
#                      1, each rebuild is followed by every setting again,
#                      and the box that goes back rebuilds for Pd's own rate
#                      (PanelHelp, panel_driver, check_panel_drive)

PANEL_TAP = "paneltest-"
PANEL_OWN = ["mix", "level", "glide", "wet"]
PANEL_SLIDERS = ["bandwidth", "diff", "damp", "decay", "predelay", "mix", "level"]


def check_panel_controls(panel_recs, help_tops):
    """The panel's controls (see above); returns {name: top}."""
    boxes = [r for r in panel_recs if r[1] == "obj" and len(r) > 4]
    tops = {}
    widths = set()
    for name in PANEL_SLIDERS + ["glide"]:
        receive = f"\\$0-{name}-gui"
        s = [r for r in boxes if r[4] == "hsl" and r[12] == receive]
        n = [r for r in boxes if r[4] == "nbx" and r[12] == receive]
        want = 0 if name == "glide" else 1
        check(len(s) == want and len(n) == 1, f"the panel's {name}: {len(s)} sliders and {len(n)} number boxes")
        lo, hi = float(n[0][7]), float(n[0][8])
        if s:
            widths.add(s[0][5])
            check((float(s[0][7]), float(s[0][8]), s[0][9]) == (lo, hi, "0"),
                  f"the panel's {name}: slider {s[0][7]}..{s[0][8]} (log {s[0][9]}), number box {lo:g}..{hi:g}")
            check(float(s[0][5]) - 1 >= 100, f"the panel's {name}: a slider {s[0][5]} pixels wide steps too far")
        check(lo == 0 and hi > 0 and (name not in TOPS or hi <= TOPS[name]), f"the panel's {name} runs {lo:g}..{hi:g}")
        tops[name] = hi
    check(len(widths) == 1, f"the panel's sliders have the lengths {sorted(widths)}")
    for name in ("damp", "decay"):
        check(tops[name] <= help_tops[name], f"the panel's {name} reaches {tops[name]:g}, the help patch's "
                                             f"{help_tops[name]:g}: outside the corners help_bounds measures")
    return tops


def check_panel_contents(recs, meta, names):
    """recs: the panel's help patch; meta: the meta patch's records; names:
    the ready settings."""
    check_layout(recs, MESSAGES + PANEL_OWN + names)
    got = {r[4]: " ".join(r[5:]) for r in subpatch_lines(recs, "META")}
    want = {r[4]: " ".join(r[5:]) for r in subpatch_lines(meta, "META")}
    check(got.get("NAME") == "velquist.panel~" and got.get("DESCRIPTION"), f"the panel's [pd META] holds {got}")
    for key in ("META", "AUTHOR", "LICENSE", "VERSION"):
        check(got.get(key) == want.get(key), f"the panel's [pd META] says {key} {got.get(key)}, the meta patch "
                                             f"{want.get(key)}")


class PanelHelp:
    """The panel's help patch prepared for a driver: a receiver
    GLOBAL + "click-N" into every message box N that talks to the panel or
    its source (not the DSP switch)."""

    def __init__(self, text):
        boxes, links = main_canvas(records(text))
        self.boxes = boxes
        self.clicked = [i for i, r in enumerate(boxes) if r[1] == "msg" and r[4] != "\\;"]
        rate = {b for _, _, b, _ in links if boxes[b][4:5] == ["samplerate~"]}
        self.back = one([a for a, _, b, _ in links if b in rate and boxes[a][1] == "msg"],
                        "a message box into [samplerate~] that goes back to Pd's rate")
        n = len(boxes)
        extra = [f"#X obj 0 0 r {GLOBAL}click-{i};" for i in self.clicked]
        extra += [f"#X connect {n + k} 0 {i} 0;" for k, i in enumerate(self.clicked)]
        self.text = text + "\n".join(extra) + "\n"

    def write(self, path):
        with open(path, "w") as f:
            f.write(self.text)


def tapped_panel(text):
    """The panel with its $0 names global (PANEL_TAP...): a driver reaches its
    controls and hears what it sends its [velquist~] on PANEL_TAP + "vq"."""
    return text.replace("\\$0-", PANEL_TAP)


def panel_driver(help, tops, names):
    """A Batch that drives every control of the panel to both ends (the glide
    first, which it leaves at 0), clicks every ready setting, then every
    message box of the help, the rebuilds last and the box that goes back
    after them, one a block, and prints what the panel sends its object as
    "tovq: ..."."""
    # The glide first, to leave it at 0: then each control reaches its ends.
    order = ["glide"] + [n for n in tops if n != "glide"]
    ends = {"glide": ("1e+39", "-1e+39")}
    sends = [f"{PANEL_TAP}{name}-gui {v}" for name in order for v in ends.get(name, ("1e+39", "-1e+39", "1e+39"))]
    sends += [f"{PANEL_TAP}click-{name} bang" for name in names]
    rebuilds = [i for i in help.clicked if help.boxes[i][4] in REBUILDS] + [help.back]
    sends += [click(i) for i in help.clicked if i not in rebuilds] + [click(i) for i in rebuilds]
    b = Batch(64 * (len(sends) + 20))
    for k, s in enumerate(sends):
        b.send(64 * k, s)
    b.connect(b.obj(f"r {PANEL_TAP}vq"), 0, b.obj("print tovq"), 0)
    return b


def check_panel_drive(log, tops, rate):
    """What the panel sent its object while the driver ran (see panel_driver)."""
    sent = [l[6:].split() for l in log if l.startswith("tovq: ")]
    check(sent, "the panel sent its object nothing")
    for i, m in enumerate(sent):
        if m[0] == "wet":
            check(m[1:] == ["1"], f"the panel sent its object {' '.join(m)}: it stays at wet 1")
        elif m[0] in tops:
            v = float(m[1])
            check(0 <= v <= tops[m[0]] * (1 + 1e-6),
                  f"the panel sent its object {' '.join(m)}: outside 0..{tops[m[0]]:g}")
        elif m[0] in REBUILDS:
            check(float(m[1]) > 0, f"the panel sent its object {' '.join(m)}")
            after = {w[0] for w in sent[i + 1:i + 7]}
            check(after == {"wet"} | set(PANEL_SLIDERS[:5]), f"after {' '.join(m)} the panel sent {sent[i + 1:i + 7]}")
    for name in PANEL_SLIDERS[:5]:
        values = {float(m[1]) for m in sent if m[0] == name}
        check(0 in values and tops[name] in values, f"{name} did not reach both ends of its control: {sorted(values)}")
    last = {m[0]: m[1] for m in sent if m[0] in REBUILDS}
    check(float(last.get("pdsr", 0)) == rate and last.get("pdbs") == str(PD_BLOCK),
          f"after the box that goes back the object is built for {last}, want pdsr {rate:g} and pdbs {PD_BLOCK}")
