"""The panel, [velquist~/velquist.panel~], in one Pd: the cases below build
their patches here and check what Pd did with them. run(work, patches)
runs that Pd in batch mode on the patches (file names in work, or paths),
each opened in turn from work, with lib on Pd's path, fails on an error line
and returns the console lines; lib is the folder that holds velquist~/ (an
unpacked package).

  exact   glide 0 and mix 1: the panel's output is the bare object's, bit
          for bit, for each ready setting given as the argument and for a
          run of messages (every setting, a ready setting's name, wet, and
          reset, pdsr and pdbs, after which the panel sends its settings
          again); silence in gives exact zeros at mixes 0.5 and 1 and while
          the mix glides; mix 0 gives the dry input exactly, whatever the
          level
  saved   three panels set differently, one in a subpatch and one in an
          abstraction of the patch's own, saved with Pd's menusave (one of
          them in the middle of a glide) and opened again in a new Pd: each
          gives the bare object's output with its own settings, the level
          included, bit for bit
  glide   decay from 0 to 0.9 over 20 ms reaches 0.9 within the glide time
          in one step a block, no step larger than the glide allows, the
          last one 0.9 exactly; a new value with glide 0 stops a glide; the
          clip light comes on within ENV_LAG samples of a full-scale output
          and goes off CLIP_HOLD ms (+ ENV_LAG) after the last one
  bad     unknown or incomplete creation arguments print one line and leave
          the defaults; symbols, NaN, infinite, huge and negative values and
          unknown names each print at most one line, and afterwards the panel
          gives the bare object's output with the clamped settings
  opens   the panel, a patch with the panel and the panel's help patch open
          without a console line, with DSP on for a while
"""
import os
import re

from pdbatch import SR, Batch, Canvas, bits, check, fresh_folder, noise, read_wav, same_bits, write_wav

import panel_patch
import ready
from help_patch import PANEL_TAP, tapped_panel

PANEL = "velquist~/velquist.panel~"
SETTINGS = dict(zip(ready.PANEL_NAMES, (s for _, s in ready.READY)))
PARAMS = ["bandwidth", "diff", "damp", "decay", "predelay"]
DEFAULT = "plate"
FRAMES = 16384
CLIP_HOLD, ENV_LAG = 300, 1024
GLIDE_MS, GLIDE_FROM, GLIDE_TO, GLIDE_AT = 20, 0, 0.9, 1024
LINE = "velquist.panel~: %s wants a number from %g to %g"
RANGES = {name: (lo, hi) for name, lo, hi in panel_patch.SETTINGS}
UNKNOWN = ("velquist~ does not recognize the parameter %s. "
           "Send a bang to this object to see recognized parameters.")
IGNORED = ("velquist.panel~: ignored the arguments %s (known: " + " ".join(ready.PANEL_NAMES)
           + " -mix X -glide MS -level X)")


def setting(name, **changes):
    """A ready setting as the bare object's messages, with changes."""
    s = dict(SETTINGS[name], **changes)
    return ", ".join("%s %g" % (p, s[p]) for p in PARAMS)


def complaint(name):
    return LINE % ((name,) + RANGES[name])


class Pairs:
    """A Batch with panels and bare objects fed the same input, each
    recorded into its own file; events are (sample, box text) sent to one
    box at its time, "$1" in a text standing for NaN."""

    def __init__(self, frames, tag, play=True):
        self.b = Batch(frames)
        self.players = self.b.play("in.wav") if play else None
        self.tag = tag
        self.files = []

    def _file(self):
        self.files.append("%s%d.wav" % (self.tag, len(self.files)))
        return self.files[-1]

    def box(self, text, events=()):
        b = self.b
        box = b.obj(text)
        if self.players:
            for inlet, p in enumerate(self.players):
                b.connect(p, 0, box, inlet)
        for at, message in events:
            m = b.msg(message)
            b.connect(m, 0, box, 0)
            b.at(at, b.nan(m) if "$1" in message else m)
        name = self._file()
        b.record(name, (box, 0), (box, 1))
        return name

    def input(self):
        """Records the input as it reaches the boxes."""
        name = self._file()
        self.b.record(name, (self.players[0], 0), (self.players[1], 0))
        return name

    def write(self, path):
        self.b.write(path)


def outputs(work, name):
    return read_wav(os.path.join(work, name))[2]


def same(work, got, want, what):
    g, w = outputs(work, got), outputs(work, want)
    same_bits(g, w, what, ("panel", "object"))
    check(len(set(g)) > len(g) // 4, "%s: the output is no reverb at work" % what)


def zeros(work, name, what):
    bad = next((i for i, v in enumerate(bits(outputs(work, name))) if v), None)
    check(bad is None, "%s: out%d sample %d is not 0" % (what, (bad or 0) % 2 + 1, (bad or 0) // 2))


# ---------------------------------------------------------------- exact

def again(name, **changes):
    """What the panel sends after reset, pdsr or pdbs: wet 1 and its settings."""
    return "wet 1, " + setting(name, **changes)


# A run of messages: (sample, to the panel, to the bare object). The panel
# is made with glide 0 and mix 1 and starts from its default setting.
HALL = dict(decay=0.7, damp=0.3, bandwidth=0.85, predelay=12.5, diff=0.4)
MESSAGES = [
    (0, None, setting(DEFAULT) + ", wet 1"),
    (2048, "hall", setting("hall")),
    (4096, setting("hall", **HALL), setting("hall", **HALL)),
    (6144, "reset", "reset, " + again("hall", **HALL)),
    (8192, "pdsr 48000", "pdsr 48000, " + again("hall", **HALL)),
    (10240, "pdbs 128", "pdbs 128, " + again("hall", **HALL)),
    (12288, "pdsr 44100, pdbs 64", "pdsr 44100, pdbs 64, " + again("hall", **HALL)),
    (14336, "wet 1, bandwidth 0.5, predelay 300", "bandwidth 0.5, predelay 300"),
]
REBUILD_LINES = ["velquist~ new sample rate: 48000", "velquist~ new block size: 128",
                 "velquist~ new sample rate: 44100", "velquist~ new block size: 64"]


def case_exact(run, work, lib):
    write_wav(os.path.join(work, "in.wav"), noise(FRAMES, 11, 0.25))
    p = Pairs(FRAMES, "exact")
    pairs = [("[%s %s -mix 1 -glide 0]" % (PANEL, n), p.box("%s %s -mix 1 -glide 0" % (PANEL, n)),
              p.box("velquist~", [(0, setting(n) + ", wet 1")])) for n in ready.PANEL_NAMES]
    pairs.append(("messages", p.box(PANEL + " -glide 0 -mix 1", [(t, m) for t, m, _ in MESSAGES if m]),
                  p.box("velquist~", [(t, m) for t, _, m in MESSAGES])))
    dry = p.box(PANEL + " hall -mix 0 -level 0.5")
    recorded_input = p.input()
    silent = Pairs(FRAMES, "silent", play=False)
    quiet = [silent.box(PANEL + " hall -mix 0.5"), silent.box(PANEL + " ambient -mix 1"),
             silent.box(PANEL + " bright -mix 0", [(256 * k, "mix %g" % (k / 8)) for k in range(9)])]
    p.write(os.path.join(work, "exact.pd"))
    silent.write(os.path.join(work, "silent.pd"))
    lines = run(work, ["exact.pd"]) + run(work, ["silent.pd"])
    check(sorted(lines) == sorted(REBUILD_LINES * 2), "the console: %s" % lines)
    for what, panel, bare in pairs:
        same(work, panel, bare, what)
    check(bits(outputs(work, dry)) == bits(outputs(work, recorded_input)),
          "mix 0: the output is not the dry input")
    for name, what in zip(quiet, ("mix 0.5", "mix 1", "a glide of the mix")):
        zeros(work, name, "silence in, " + what)
    return "%d panels bit for bit as the object; silence gives zeros; mix 0 gives the dry input" % len(pairs)


# ---------------------------------------------------------------- saved

def fed(c, kind, tag, text, gain=None):
    """[text] on the canvas, fed by [r~ in0] [r~ in1] (through [*~ gain]),
    told by [r KINDTAG] (kind: set or bare) and sending its outputs to
    [s~ KINDTAG0] [s~ KINDTAG1]."""
    box = c.obj(text)
    c.connect(c.obj("r %s%s" % (kind, tag)), 0, box, 0)
    for k in range(2):
        src = c.obj("r~ in%d" % k)
        c.connect(c.chain(src, c.obj("*~ " + gain)) if gain else src, 0, box, k)
        c.connect(box, k, c.obj("s~ %s%s%d" % (kind, tag, k)), 0)


def saved_patches(work):
    """two.pd with panel A, panel B in a subpatch and panel C in the
    abstraction holder.pd, and a bare object for each (A's hears its input
    at half level)."""
    top, sub, holder = Canvas(), Canvas("sub"), Canvas()
    fed(top, "set", "A", PANEL + " hall -mix 0.4")
    fed(top, "bare", "A", "velquist~", "0.5")
    fed(sub, "set", "B", PANEL + " room")
    fed(sub, "bare", "B", "velquist~")
    fed(holder, "set", "C", PANEL + " ambient")
    fed(top, "bare", "C", "velquist~")
    top.obj("holder")
    top.sub(sub)
    top.write(os.path.join(work, "two.pd"))
    holder.write(os.path.join(work, "holder.pd"))


# What each panel is told before the save, and what the bare object needs
# for the same sound (panel A's level 0.5 is a [*~ 0.5] before its bare
# object). B is saved in the middle of a glide of its mix and setting.
SAVED = [("A", "decay 0.7, glide 0, level 0.5, mix 1", setting("hall", decay=0.7) + ", wet 1"),
         ("B", "plate, diff 0.3, mix 1, glide 0", setting("plate", diff=0.3) + ", wet 1"),
         ("C", "glide 0, room, decay 0.5, mix 1", setting("room", decay=0.5) + ", wet 1")]


def case_saved(run, work, lib):
    saved_patches(work)
    first = Batch(256)
    for k in range(2):
        first.chain(first.obj("sig~"), first.obj("s~ in%d" % k))
    first.send(0, *["set%s %s" % (tag, told) for tag, told, _ in SAVED])
    # The abstraction first: saving it makes Pd load its copies again.
    first.send(64, "pd-holder.pd menusave")
    first.send(128, "pd-two.pd menusave")
    first.write(os.path.join(work, "save.pd"))
    lines = run(work, ["two.pd", "save.pd"])
    check(len(lines) == 2 and all(l.startswith("saved to: ") for l in lines), "saving: %s" % lines)
    for name, panels in (("two.pd", 2), ("holder.pd", 1)):
        with open(os.path.join(work, name)) as f:
            text = f.read()
        check(len(re.findall(r"^#X obj \d+ \d+ velquist~/velquist.panel~ [^;]*;\n#A saved ", text, re.M)) == panels,
              "%s holds no saved state after each panel:\n%s" % (name, text))
    write_wav(os.path.join(work, "in.wav"), noise(FRAMES, 12, 0.25))
    second = Batch(FRAMES)
    for k, player in enumerate(second.play("in.wav")):
        second.connect(player, 0, second.obj("s~ in%d" % k), 0)
    second.send(0, *["bare%s %s" % (tag, bare) for tag, _, bare in SAVED])
    for tag, _, _ in SAVED:
        for kind in ("set", "bare"):
            second.record("%s%s.wav" % (kind, tag),
                          *[(second.obj("r~ %s%s%d" % (kind, tag, k)), 0) for k in range(2)])
    second.write(os.path.join(work, "hear.pd"))
    lines = run(work, ["two.pd", "hear.pd"])
    check(not lines, "reopening: %s" % lines)
    for tag, told, _ in SAVED:
        same(work, "set%s.wav" % tag, "bare%s.wav" % tag, "panel %s (told %s), saved and reopened" % (tag, told))
    heard = [bits(outputs(work, "set%s.wav" % tag)) for tag, _, _ in SAVED]
    check(all(a != b for k, a in enumerate(heard) for b in heard[k + 1:]), "two panels sound the same")
    return "%d panels saved with menusave come back with their own settings" % len(SAVED)


# ---------------------------------------------------------------- glide

def tapped(lib, work):
    """The panel with its $0 names made global (PANEL_TAP...), in work, where a
    patch there finds it as [velquist.panel~]."""
    with open(os.path.join(lib, "velquist~", "velquist.panel~.pd")) as f:
        text = f.read()
    with open(os.path.join(work, "velquist.panel~.pd"), "w") as f:
        f.write(tapped_panel(text))


def case_glide(run, work, lib):
    tapped(lib, work)
    frames = 32768
    b = Batch(frames)
    source = b.obj("sig~")
    panel = b.obj("velquist.panel~ -glide 0")
    b.connect(source, 0, panel, 0)
    b.connect(source, 0, panel, 1)
    for k in range(2):
        b.connect(panel, k, b.obj("s~ out%d" % k), 0)
    # What reaches the object, and the light, each with its time in samples.
    for name, route in (("vq", "route decay"), ("light", "route color")):
        clock = b.obj("timer 1 samp")
        b.at(0, clock)
        value = b.chain(b.obj("r " + PANEL_TAP + name), b.obj(route), b.obj("t b f f"))
        exact, show = b.obj("== %g" % GLIDE_TO), b.obj("pack f f f")
        b.connect(value, 2, exact, 0)
        b.connect(exact, 0, show, 2)
        b.connect(value, 1, show, 1)
        b.connect(value, 0, clock, 1)
        b.chain(clock, show, b.obj("print " + name))
    b.send(0, "%sin decay %g" % (PANEL_TAP, GLIDE_FROM))
    b.send(GLIDE_AT, "%sin glide %d" % (PANEL_TAP, GLIDE_MS), "%sin decay %g" % (PANEL_TAP, GLIDE_TO))
    # Halfway through a second glide, glide 0 and a new value: at once.
    b.send(4096, "%sin decay 0.5" % PANEL_TAP)
    b.send(4096 + 256, "%sin glide 0" % PANEL_TAP, "%sin decay 0.6" % PANEL_TAP)
    # Dry input alone at full scale for one block, then silence.
    b.send(8192, "%sin mix 0" % PANEL_TAP, "%sin level 0" % PANEL_TAP)
    full = b.msg("1.5")
    b.connect(full, 0, source, 0)
    b.at(16384, full)
    off = b.msg("0")
    b.connect(off, 0, source, 0)
    b.at(16384 + 64, off)
    b.write(os.path.join(work, "glide.pd"))
    lines = run(work, ["glide.pd"])
    steps = [tuple(float(v) for v in l.split()[1:]) for l in lines if l.startswith("vq: ")]
    light = [tuple(float(v) for v in l.split()[1:]) for l in lines if l.startswith("light: ")]
    check(len(steps) + len(light) == len(lines), "the console: %s" % lines)
    glide = [(t, v, e) for t, v, e in steps if GLIDE_AT <= t < 4096]
    n = -(-GLIDE_MS * SR // (64 * 1000))
    check(len(glide) == n, "the glide from %g to %g over %d ms took %d steps, want %d: %s"
          % (GLIDE_FROM, GLIDE_TO, GLIDE_MS, len(glide), n, glide))
    check([t for t, _, _ in glide] == [GLIDE_AT + 64 * k for k in range(n)],
          "the steps are not one a block: %s" % glide)
    check(glide[-1][0] <= GLIDE_AT + GLIDE_MS * SR / 1000 and [e for _, _, e in glide] == [0] * (n - 1) + [1],
          "the glide does not end on %g exactly within %d ms: %s" % (GLIDE_TO, GLIDE_MS, glide))
    allowed = (GLIDE_TO - GLIDE_FROM) * 64 / (GLIDE_MS * SR / 1000)
    values = [GLIDE_FROM] + [v for _, v, _ in glide]
    check(all(0 < b - a <= allowed + 1e-6 for a, b in zip(values, values[1:])),
          "a step is larger than %g or goes back: %s" % (allowed, values))
    later = [(t, v) for t, v, _ in steps if t >= 4096]
    check(later[-1] == (4096 + 256, 0.6) and all(t < 4096 + 256 for t, _ in later[:-1]),
          "glide 0 does not stop the glide and go at once: %s" % later)
    check([int(v) for _, v, _ in light] == [13, 2] and 16384 <= light[0][0] <= 16384 + ENV_LAG
          and 0 <= light[1][0] - (16384 + 64 + CLIP_HOLD * SR / 1000) <= ENV_LAG,
          "the clip light: %s" % light)
    return "%d steps of at most %.4f, the last %g exactly; the light %d to %d samples" % (
        n, allowed, GLIDE_TO, light[0][0], light[1][0])


# ---------------------------------------------------------------- bad

# Creation arguments that do not fit: what is ignored, and what the panel
# then needs to sound as the bare object with its setting.
BAD_ARGS = [("hal -mix", "hal -mix", DEFAULT),
            ("0.5 -glide foo -level 1e+39 -mix 1 hall extra", "0.5 -glide foo extra", "hall"),
            ("-mix -level 0.5 ambient", "-mix", "ambient")]
# Messages no patch should send, with the line each prints, at glide 0 and
# mix 1; then the settings the bare object needs for the same sound.
BAD_MESSAGES = [("hall 3", None), ("decay foo", complaint("decay")), ("decay $1", complaint("decay")),
                ("mix foo", complaint("mix")), ("level $1", complaint("level")),
                ("glide bar", complaint("glide")), ("glide -5", None), ("level -1", None), ("level 1", None),
                ("decay 1e+39", None), ("damp -1e+39", None), ("predelay 5000", None), ("bandwidth", None),
                ("diff 0.3 0.9", None), ("mix 1e+39", None), ("cathedral", UNKNOWN % "cathedral"),
                ("bandwidth 0.7", None)]
AFTER = setting("hall", decay=0.99, damp=0, predelay=300, diff=0.3, bandwidth=0.7)


def case_bad(run, work, lib):
    write_wav(os.path.join(work, "in.wav"), noise(FRAMES, 13, 0.25))
    p = Pairs(FRAMES, "bad")
    pairs = []
    for args, _, name in BAD_ARGS:
        pairs.append(("[%s %s]" % (PANEL, args), p.box("%s %s" % (PANEL, args), [(0, "glide 0, mix 1, level 1")]),
                      p.box("velquist~", [(0, setting(name) + ", wet 1")])))
    told = [(1024, m) for m, _ in BAD_MESSAGES]
    pairs.append(("bad messages", p.box(PANEL + " -glide 0 -mix 1", [(0, "bright")] + told),
                  p.box("velquist~", [(0, setting("bright") + ", wet 1"), (1024, AFTER)])))
    p.write(os.path.join(work, "bad.pd"))
    lines = run(work, ["bad.pd"])
    want = [IGNORED % ignored for _, ignored, _ in BAD_ARGS] + [l for _, l in BAD_MESSAGES if l]
    check(sorted(lines) == sorted(want), "the console:\n%s\nwant:\n%s" % ("\n".join(lines), "\n".join(want)))
    for what, panel, bare in pairs:
        same(work, panel, bare, what)
    return "%d bad arguments and %d bad messages: one line at most each, and the panel plays on" % (
        len(BAD_ARGS), len(BAD_MESSAGES))


# ---------------------------------------------------------------- opens

def case_opens(run, work, lib):
    folder = os.path.join(lib, "velquist~")
    b = Batch(SR // 2)
    b.obj(PANEL + " hall")
    b.write(os.path.join(work, "one.pd"))
    Batch(SR // 2).write(os.path.join(work, "dsp.pd"))
    for patch in (os.path.join(folder, "velquist.panel~.pd"), os.path.join(folder, "velquist.panel~-help.pd"),
                  "one.pd"):
        lines = run(work, [patch, "dsp.pd"])
        check(not lines, "%s prints: %s" % (os.path.basename(patch), lines))
    return "the panel, its help patch and a patch with it open without a line"


CASES = {"exact": case_exact, "saved": case_saved, "glide": case_glide, "bad": case_bad, "opens": case_opens}


def run_all(run, work, lib, say):
    """Every case in a folder of its own under work."""
    for name, case in CASES.items():
        where = fresh_folder(os.path.join(work, name))
        say("%s: %s" % (name, case(run, where, lib)))
