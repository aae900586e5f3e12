#!/usr/bin/env python3
"""Writes pd/velquist.panel~.pd, the ready-to-play panel around one
[velquist~], with the ready settings of scripts/figures/ready.py.

Usage: panel_patch.py [--check]
  --check  writes nothing; exits 1 when the committed patch is not what
           this script writes

The patch is vanilla Pd (0.51 and later: [inlet~] forwards messages through
its right outlet from 0.51 on, [savestate] exists from 0.49, [pdcontrol]
from 0.50). Graph-on-parent shows the sliders, number boxes, ready-setting
buttons and the clip light; the logic sits in subpatches beside them:

  [pd messages]  every message (from the left inlet, a control, a ready
                 setting, the creation arguments, the saved state) enters
                 through $0-in; each value is checked and clamped to its
                 control's range, then stored ($0-t-NAME) and shown
  [pd glide]     one engine per parameter of the object: at once, or in
                 steps of one 64-sample block over the glide time, the last
                 step the target itself; mix and level move their [line~]
  [pd init]      creation arguments or saved state at load, [savestate],
                 and sending every setting again after reset, pdsr, pdbs
  [pd clip]      the light: on while an output of the object or of the
                 panel reached full scale within the last CLIP_HOLD ms
Standard library only.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "figures"))
import ready  # noqa: E402
from pdbatch import esc  # noqa: E402

PATCH = os.path.join(HERE, "..", "pd", "velquist.panel~.pd")
NAME = "velquist.panel~"
# The object's parameters the panel moves, with the ranges of their
# controls: damp and decay stop in the stable region, as in the help patch.
PARAMS = [("bandwidth", 0, 0.9), ("diff", 0, 1), ("damp", 0, 0.5), ("decay", 0, 0.99), ("predelay", 0, 300)]
# The panel's own settings and their ranges; glide in milliseconds.
OWN = [("mix", 0, 1), ("level", 0, 2), ("glide", 0, 10000)]
SETTINGS = PARAMS + OWN
SLIDERS = [name for name, _, _ in SETTINGS if name != "glide"]
DEFAULT = dict(setting="plate", mix=0.3, level=1, glide=50)
OPTIONS = ["-mix", "-glide", "-level"]
# Pd's DSP block: the glide's step.
BLOCK = 64
CLIP_HOLD = 300
PRESETS = list(zip(ready.PANEL_NAMES, [s for _, s in ready.READY]))

# The look: the help patch's colours, a compact grid.
FONT, CHAR, TITLE = 12, 7, 14  # label font size, its character width, title size
CELL, ROW, ROW0 = 15, 20, 30  # control height, row pitch, first row
SLIDER_X, SLIDER_W = 6 + 9 * CHAR + 6, 110  # after the longest label, "bandwidth"
# A number box of 5 digits is as wide as Pd makes it.
NUMBER_X, NUMBER_W = SLIDER_X + SLIDER_W + 6, FONT * 31 * 5 // 36 + CELL // 2 + 4
RIGHT_X = NUMBER_X + NUMBER_W + 12
W, H = RIGHT_X + CELL + 4 + 7 * CHAR + 8, ROW0 + ROW * 8 + 2
BG, FG, BOX, EDGE, LIGHT = "#f2f2f2", "#000000", "#dfdfdf", "#a0a0a0", "#404040"
LIGHT_OFF, LIGHT_ON = 2, 13  # in Pd's colour table: LIGHT and red


class Sheet:
    """A canvas written box by box at given places; boxes are numbered in
    the order they are made, as Pd numbers them for connections."""

    def __init__(self):
        self.lines, self.wires, self.count = [], [], 0

    def _add(self, line):
        self.lines.append(line)
        self.count += 1
        return self.count - 1

    def obj(self, x, y, text):
        return self._add("#X obj %d %d %s;" % (x, y, esc(text)))

    def msg(self, x, y, text):
        return self._add("#X msg %d %d %s;" % (x, y, esc(text)))

    def comment(self, x, y, text, width=None):
        return self._add("#X text %d %d %s%s;" % (x, y, esc(text), ", f %d" % width if width else ""))

    def sub(self, x, y, name, sheet, size=(900, 600)):
        return self._add("\n".join(["#N canvas 60 60 %d %d %s 0;" % (size[0], size[1], name)] + sheet.text()
                                   + ["#X restore %d %d pd %s;" % (x, y, name)]))

    def connect(self, a, outlet, b, inlet=0):
        self.wires.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def chain(self, *boxes):
        """Connects outlet 0 of each box to inlet 0 of the next; returns the last."""
        for a, b in zip(boxes, boxes[1:]):
            self.connect(a, 0, b, 0)
        return boxes[-1]

    def into(self, *boxes):
        """chain(), returning the first box: where the chain is entered."""
        self.chain(*boxes)
        return boxes[0]

    def text(self):
        return self.lines + self.wires


def number(v):
    return "%g" % v


def setter(s, x, y, value, name):
    """A message box that, banged, writes value into [v NAME]; returns it."""
    return s.into(s.msg(x, y, value), s.obj(x, y + 25, "v " + name))


# ---------------------------------------------------------------- [pd messages]

def checked(s, x, y, name, lo, hi):
    """A value for NAME from the router: its first number, clamped to lo..hi,
    goes to $0-NAME-set; a NaN or a symbol prints one line and is dropped,
    nothing (the name alone) is dropped quietly. NaN is told from a number
    by the text of v - v ("x0" for every finite v), which no compiler option
    changes, unlike a comparison; infinities go to the ends."""
    first = s.obj(x, y, "list split 1")
    isnum = s.obj(x, y + 25, "route float")
    s.connect(first, 0, isnum)
    split = s.obj(x, y + 50, "t f f f f f")
    s.connect(isnum, 0, split)
    finite_v, other_v = s.obj(x + 110, y + 125, "f"), s.obj(x + 140, y + 175, "f")
    s.connect(split, 4, finite_v, 1)
    s.connect(split, 3, other_v, 1)
    diff = s.obj(x, y + 75, "-")
    s.connect(split, 1, diff, 1)
    s.connect(split, 0, diff, 0)
    finite = s.chain(diff, s.obj(x, y + 100, "makefilename x%g"), s.obj(x, y + 125, "select x0"))
    out = s.obj(x, y + 275, "s $0-%s-set" % name)
    s.connect(finite, 0, finite_v)
    s.chain(finite_v, s.obj(x + 110, y + 150, "clip %s %s" % (number(lo), number(hi))), out)
    s.connect(finite, 1, s.into(s.obj(x + 140, y + 150, "t b"), other_v))
    ends = s.chain(other_v, s.obj(x + 140, y + 200, "makefilename x%g"), s.obj(x + 140, y + 225, "select xinf x-inf"))
    top, bottom = s.msg(x + 140, y + 250, number(hi)), s.msg(x + 180, y + 250, number(lo))
    s.connect(ends, 0, top)
    s.connect(ends, 1, bottom)
    s.connect(top, 0, out)
    s.connect(bottom, 0, out)
    complaint = s.msg(x + 20, y + 300, "%s wants a number from %s to %s" % (name, number(lo), number(hi)))
    s.connect(isnum, 1, complaint)
    s.connect(ends, 2, complaint)
    s.connect(complaint, 0, s.obj(x + 20, y + 325, "print " + NAME))
    return first


def messages_sheet():
    s = Sheet()
    s.comment(10, 10, "Every message enters through $0-in: from the left inlet, the controls, the ready-setting "
                      "buttons, the creation arguments and the saved state. wet is the panel's mix: the object "
                      "itself stays at wet 1. reset, pdsr and pdbs go to the object, which then gets every "
                      "setting again. Anything else goes to the object as it is.", 120)
    names = ([n for n, _, _ in PARAMS] + ["wet"] + [n for n, _, _ in OWN] + ready.PANEL_NAMES
             + ["reset", "pdsr", "pdbs"])
    router = s.chain(s.obj(10, 90, "r $0-in"), s.obj(10, 115, "route " + " ".join(names)))
    vq, back = s.obj(10, 860, "s $0-vq"), s.obj(1020, 860, "s $0-in")
    for k, (name, lo, hi) in enumerate(SETTINGS):
        head = checked(s, 10 + 230 * k, 160, name, lo, hi)
        s.connect(router, names.index(name), head)
        if name == "mix":
            s.connect(router, names.index("wet"), head)
    for k, (name, settings) in enumerate(PRESETS):
        x, y = 10 + 230 * (k % 3), 520 + 75 * (k // 3)
        box = s.msg(x, y + 25, ", ".join("%s %s" % (p, number(settings[p])) for p, _, _ in PARAMS))
        s.connect(router, names.index(name), box)
        s.connect(box, 0, back)
        click = s.chain(s.obj(x, y, "r $0-click-" + name), s.msg(x + 130, y, name))
        s.connect(click, 0, back)
    y = 700
    reset = s.obj(10, y, "t b b")
    s.connect(router, names.index("reset"), reset)
    s.connect(reset, 1, s.into(s.msg(60, y + 30, "reset"), vq))
    again = s.obj(10, y + 100, "s $0-resend")
    s.connect(reset, 0, again)
    for k, sel in enumerate(("pdsr", "pdbs")):
        x = 200 + 190 * k
        t = s.obj(x, y, "t b a")
        s.connect(router, names.index(sel), t)
        s.connect(t, 1, s.into(s.obj(x + 40, y + 30, "list prepend " + sel), s.obj(x + 40, y + 55, "list trim"), vq))
        s.connect(t, 0, again)
    s.connect(router, len(names), vq)
    for k, name in enumerate(SLIDERS + ["glide"]):
        x, y = 700 + 130 * (k % 4), 520 + 100 * (k // 4)
        ui = s.chain(s.obj(x, y, "r $0-%s-ui" % name), s.obj(x, y + 25, "list prepend " + name),
                     s.obj(x, y + 50, "list trim"))
        s.connect(ui, 0, back)
    return s


# ---------------------------------------------------------------- [pd glide]

def stored(s, x, y, name):
    """$0-NAME-set: the value becomes the setting $0-t-NAME, shows on its
    controls and goes on; returns the box it goes on from."""
    t = s.chain(s.obj(x, y, "r $0-%s-set" % name), s.obj(x, y + 25, "t f f f"))
    s.connect(t, 2, s.obj(x + 100, y + 75, "v $0-t-" + name))
    s.connect(t, 1, s.into(s.msg(x + 50, y + 50, "set $1"), s.obj(x + 50, y + 75, "s $0-%s-gui" % name)))
    return t


def at_once(s, x, y):
    """A box that, banged, makes test give 1 when a change is to apply at
    once (at load, when the settings are sent again, or with glide 0), else
    0; glide gives the glide time on the way. Returns (box, glide, test)."""
    t = s.obj(x, y, "t b b")
    now, glide = s.obj(x, y + 25, "v $0-now"), s.obj(x + 80, y + 25, "v $0-t-glide")
    test = s.obj(x, y + 50, "expr $f1 != 0 || $f2 <= 0")
    s.connect(t, 1, glide)
    s.connect(glide, 0, test, 1)
    s.connect(t, 0, now)
    s.connect(now, 0, test)
    return t, glide, test


def engine(s, x, name):
    """The glide of one parameter of the object: $0-NAME-go carries its new
    target (stored first, and kept for the last step); at once it goes to
    the object as it is. Otherwise the value steps from where it stands
    towards it once a block, N = ceil(glide * rate / 64000) steps (at least
    one), step k being start + (target - start) * k / N and step N the
    target itself; a new target starts again from where the value stands."""
    s.comment(x, 10, name, 30)
    go = s.obj(x, 40, "r $0-%s-go" % name)
    t = s.obj(x, 65, "t b f")
    s.connect(go, 0, t)
    keep = s.obj(x + 80, 90, "t f f")
    s.connect(t, 1, keep)
    target = s.obj(x + 80, 440, "f")
    s.connect(keep, 1, target, 1)
    step = s.obj(x, 470, "expr $f2 + ($f3 - $f2) * $f1 / $f4")
    s.connect(keep, 0, step, 2)
    decide, _, test = at_once(s, x, 120)
    s.connect(t, 0, decide)
    choose = s.obj(x, 195, "sel 1")
    s.connect(test, 0, choose)
    stop, metro = s.msg(x + 130, 380, "stop"), s.obj(x + 80, 405, "metro %d 1 samp" % BLOCK)
    s.connect(stop, 0, metro)
    jump = s.obj(x, 410, "t b b")
    s.connect(choose, 0, jump)
    s.connect(jump, 1, stop)
    s.connect(jump, 0, target)
    start = s.obj(x + 40, 220, "t b b b b")
    s.connect(choose, 1, start)
    s.connect(start, 3, stop)
    current = s.obj(x + 150, 250, "f")
    s.connect(start, 2, current)
    s.connect(current, 0, step, 1)
    count = s.obj(x + 110, 275, "t b b")
    s.connect(start, 1, count)
    blocks = s.obj(x + 110, 325, "expr max(1, ceil($f1 * $f2 / %d))" % (BLOCK * 1000))
    rate = s.obj(x + 160, 300, "samplerate~")
    s.connect(count, 1, rate)
    s.connect(rate, 0, blocks, 1)
    glide = s.obj(x + 110, 300, "v $0-t-glide")
    s.connect(count, 0, glide)
    s.connect(glide, 0, blocks)
    steps = s.obj(x + 110, 350, "t f f")
    s.connect(blocks, 0, steps)
    s.connect(steps, 1, step, 3)
    last = s.obj(x, 445, "moses")
    s.connect(steps, 0, last, 1)
    begin = s.obj(x + 40, 380, "t b b")
    s.connect(start, 0, begin)
    zero = s.msg(x + 80, 380, "0")
    s.connect(begin, 1, zero)
    s.connect(begin, 0, metro)
    k = s.obj(x + 80, 430, "f")
    s.connect(zero, 0, k, 1)
    s.connect(metro, 0, k)
    up = s.chain(k, s.obj(x + 80, 455, "+ 1"))
    up_t = s.obj(x + 80, 480, "t f f")
    s.connect(up, 0, up_t)
    s.connect(up_t, 1, k, 1)
    s.connect(up_t, 0, last)
    s.connect(last, 0, step)
    s.connect(last, 1, jump)
    out = s.obj(x, 520, "t f f")
    s.connect(step, 0, out)
    s.connect(target, 0, out)
    s.connect(out, 1, current, 1)
    s.chain(out, s.obj(x, 545, "list prepend " + name), s.obj(x, 570, "list trim"), s.obj(x, 595, "s $0-vq"))


def ramp(s, x, y, sends, gains):
    """A value from $0-NAME-go into [line~]s: each (send, expr) gives a
    gain, reached at once or over the glide time."""
    t = s.obj(x, y, "t f b")
    decide, glide, test = at_once(s, x + 60, y + 25)
    s.connect(t, 1, decide)
    time = s.obj(x + 60, y + 100, "expr if($f1, 0, $f2)")
    s.connect(glide, 0, time, 1)
    s.connect(test, 0, time)
    times = s.obj(x + 60, y + 125, "t f f")
    s.connect(time, 0, times)
    fan = s.obj(x, y + 150, "t f f")
    s.connect(t, 0, fan)
    for k, (send, gain) in enumerate(zip(sends, gains)):
        g = s.obj(x + 200 * k, y + 175, gain)
        s.connect(fan, len(sends) - 1 - k, g)
        pack = s.obj(x + 200 * k, y + 200, "pack f f")
        s.connect(times, k, pack, 1)
        s.chain(g, pack, s.obj(x + 200 * k, y + 225, "s " + send))
    return t


def glide_sheet():
    s = Sheet()
    s.comment(10, 620, "Each value is kept as $0-t-NAME and shown on its controls. The object's parameters "
                       "move in steps of one block (%d samples) over the glide time, the last step the target; "
                       "at load, when the settings are sent again and with glide 0 at once. mix and level ramp "
                       "their gains with [line~]. The mix is equal-power: the dry input at cos(mix x 90 deg), "
                       "the reverb at sin(mix x 90 deg), and exactly 1 and 0 at the ends." % BLOCK, 150)
    for k, (name, _, _) in enumerate(PARAMS):
        engine(s, 10 + 200 * k, name)
        s.connect(stored(s, 10 + 200 * k, 680, name), 0, s.obj(10 + 200 * k, 780, "s $0-%s-go" % name))
    quarter = "1.5707963267948966"
    mix = stored(s, 1010, 40, "mix")
    s.connect(mix, 0, ramp(s, 1010, 140, ["$0-dry", "$0-wet"],
                          ["expr if($f1 <= 0, 1, if($f1 >= 1, 0, cos($f1 * %s)))" % quarter,
                           "expr if($f1 <= 0, 0, if($f1 >= 1, 1, sin($f1 * %s)))" % quarter]))
    level = stored(s, 1010, 420, "level")
    s.connect(level, 0, ramp(s, 1010, 520, ["$0-level"], ["f"]))
    stored(s, 1010, 800, "glide")
    return s


# ---------------------------------------------------------------- [pd init]

def arguments_sheet():
    """The creation arguments, one at a time: a ready setting's name, or an
    option and its number. What is left over is named in one line."""
    s = Sheet()
    s.comment(10, 10, "One argument at a time: a ready setting's name, or -mix, -glide or -level and a number. "
                      "What does not fit is left out and named in one line at the end.", 100)
    split = s.chain(s.obj(10, 60, "inlet"), s.obj(10, 85, "list split 1"))
    rest, each = s.obj(100, 135, "list"), s.obj(10, 110, "t b l")
    s.connect(split, 1, rest, 1)
    s.connect(split, 0, each)
    s.connect(each, 0, rest)
    s.connect(rest, 0, split)
    kind = s.chain(s.obj(60, 160, "list trim"), s.obj(60, 185, "route float"))
    s.connect(each, 1, kind - 1)
    back = s.obj(400, 560, "s $0-in")
    unused, loop, kept = s.obj(700, 420, "list prepend"), s.obj(700, 445, "t l l"), s.obj(700, 470, "list")
    s.connect(unused, 0, loop)
    s.connect(loop, 1, unused, 1)
    s.connect(loop, 0, kept, 1)
    # a number: for the option waiting for it, or left over
    value = s.obj(60, 235, "t b f")
    s.connect(kind, 0, value)
    which = s.obj(60, 285, "sel 1 2 3")
    s.connect(value, 0, s.into(s.obj(60, 260, "v $0-pend"), which))
    over = s.obj(320, 345, "f")
    s.connect(value, 1, over, 1)
    s.connect(which, len(OPTIONS), s.into(s.obj(320, 320, "t b"), over))
    s.connect(over, 0, unused)
    for k, option in enumerate(OPTIONS):
        t = s.obj(60 + 90 * k, 320, "t b b")
        s.connect(which, k, t)
        s.connect(t, 1, s.into(s.msg(100 + 90 * k, 345, "0"), s.obj(100 + 90 * k, 370, "v $0-pend")))
        v = s.obj(60 + 90 * k, 395, "f")
        s.connect(value, 1, v, 1)
        s.connect(t, 0, v)
        s.chain(v, s.obj(60 + 90 * k, 420, "list prepend " + option[1:]), s.obj(60 + 90 * k, 445, "list trim"), back)
    # a symbol: first an option still waiting for its number is left over
    sym = s.obj(400, 185, "t a b")
    s.connect(kind, 1, sym)
    s.connect(sym, 1, s.obj(470, 210, "s $0-args-flush"))
    what = s.obj(400, 235, "route %s %s" % (" ".join(ready.PANEL_NAMES), " ".join(OPTIONS)))
    s.connect(sym, 0, what)
    for k, name in enumerate(ready.PANEL_NAMES):
        s.connect(what, k, s.into(s.msg(400 + 60 * k, 260, name), back))
    for k, option in enumerate(OPTIONS):
        s.connect(what, len(ready.PANEL_NAMES) + k,
                  s.into(s.msg(400 + 60 * k, 285, str(k + 1)), s.obj(400 + 60 * k, 310, "v $0-pend")))
    s.connect(what, len(ready.PANEL_NAMES) + len(OPTIONS), unused)
    waiting = s.chain(s.obj(700, 185, "r $0-args-flush"), s.obj(700, 210, "v $0-pend"), s.obj(700, 235, "sel 1 2 3"))
    for k, option in enumerate(OPTIONS):
        t = s.obj(700 + 90 * k, 260, "t b b")
        s.connect(waiting, k, t)
        s.connect(t, 1, s.into(s.msg(740 + 90 * k, 285, "0"), s.obj(740 + 90 * k, 310, "v $0-pend")))
        s.connect(t, 0, s.into(s.msg(700 + 90 * k, 335, "list " + option), unused))
    # the end: name what was left over, then forget it
    end = s.obj(10, 470, "t b b b")
    s.connect(split, 2, end)
    s.connect(end, 2, s.obj(10, 495, "s $0-args-flush"))
    s.connect(end, 1, kept)
    said = s.obj(30, 520, "route bang")
    s.connect(kept, 0, said)
    s.connect(said, 1, s.into(s.obj(80, 545, "list prepend ignored the arguments"),
                              s.obj(80, 570, "list append (known: %s -mix X -glide MS -level X)"
                                    % " ".join(ready.PANEL_NAMES)),
                              s.obj(80, 595, "list trim"), s.obj(80, 620, "print " + NAME)))
    s.connect(end, 0, unused, 1)
    s.connect(end, 0, kept, 1)
    return s


def state_sheet():
    """[savestate]: the settings as name-value pairs; at load they come back
    through $0-in, at once, and the arguments are not read."""
    s = Sheet()
    s.comment(10, 10, "The settings are saved with the patch that holds the panel, as name-value pairs. When it "
                      "opens again they come back at once, before the loadbang, and the creation arguments are "
                      "not read.", 100)
    state = s.obj(10, 70, "savestate")
    names = [n for n, _, _ in SETTINGS]
    fan = s.obj(200, 100, "t" + " b" * len(names))
    s.connect(state, 1, fan)
    pack = s.obj(200, 160, "pack" + " f" * len(names))
    for k, name in enumerate(names):
        value = s.obj(200 + 110 * k, 130, "v $0-t-" + name)
        s.connect(fan, k, value)
        s.connect(value, 0, pack, k)
    pairs = s.msg(200, 190, "list " + " ".join("%s $%d" % (n, k + 1) for k, n in enumerate(names)))
    s.connect(pack, 0, pairs)
    s.connect(pairs, 0, state)
    back = s.obj(10, 230, "t b b l b")
    s.connect(state, 0, back)
    s.connect(back, 3, setter(s, 160, 255, "1", "$0-now"))
    split = s.obj(60, 280, "list split 2")
    s.connect(back, 2, split)
    rest = s.obj(140, 330, "list")
    s.connect(split, 1, rest, 1)
    each = s.obj(60, 305, "t b l")
    s.connect(split, 0, each)
    s.connect(each, 0, rest)
    s.connect(rest, 0, split)
    s.connect(each, 1, s.into(s.obj(60, 355, "list trim"), s.obj(60, 380, "s $0-in")))
    s.connect(back, 1, setter(s, 10, 420, "1", "$0-restored"))
    s.connect(back, 0, setter(s, 60, 420, "0", "$0-now"))
    return s


def init_sheet():
    s = Sheet()
    s.comment(10, 10, "At load: the defaults (%s, mix %g, level %g, glide %g ms) and the creation arguments, "
                      "unless the saved state came back; then every setting to the object, which stays at wet 1."
              % (DEFAULT["setting"], DEFAULT["mix"], DEFAULT["level"], DEFAULT["glide"]), 100)
    load = s.chain(s.obj(10, 70, "loadbang"), s.obj(10, 95, "t b b"))
    fresh = s.chain(s.obj(60, 120, "v $0-restored"), s.obj(60, 145, "sel 0"))
    s.connect(load, 1, fresh - 1)
    start = s.obj(60, 170, "t b b b")
    s.connect(fresh, 0, start)
    s.connect(start, 2, setter(s, 200, 195, "1", "$0-now"))
    defaults = s.msg(110, 245, "%s, mix %g, level %g, glide %g" % (DEFAULT["setting"], DEFAULT["mix"],
                                                                   DEFAULT["level"], DEFAULT["glide"]))
    args = s.msg(110, 270, "args")
    both = s.obj(110, 220, "t b b")
    s.connect(start, 1, both)
    s.connect(both, 1, defaults)
    s.connect(defaults, 0, s.obj(110, 295 + 25, "s $0-in"))
    s.connect(both, 0, args)
    parse = s.sub(110, 345, "arguments", arguments_sheet())
    s.connect(s.chain(args, s.obj(110, 295, "pdcontrol")), 0, parse)
    s.connect(start, 0, setter(s, 60, 380, "0", "$0-now"))
    s.connect(load, 0, s.obj(10, 440, "s $0-resend"))
    s.sub(300, 70, "state", state_sheet())
    # every setting to the object again
    again = s.chain(s.obj(500, 70, "r $0-resend"), s.obj(500, 95, "t" + " b" * (len(PARAMS) + 3)))
    n = len(PARAMS) + 3
    s.connect(again, n - 1, setter(s, 500 + 60 * (n - 1), 120, "1", "$0-now"))
    s.connect(again, n - 2, s.into(s.msg(500 + 60 * (n - 2), 170, "wet 1"), s.obj(500 + 60 * (n - 2), 195, "s $0-vq")))
    for k, (name, _, _) in enumerate(PARAMS):
        s.connect(again, k + 1, s.into(s.obj(560 + 60 * k, 220, "v $0-t-" + name),
                                       s.obj(560 + 60 * k, 245, "s $0-%s-go" % name)))
    s.connect(again, 0, setter(s, 500, 270, "0", "$0-now"))
    return s


# ---------------------------------------------------------------- [pd clip]

def clip_sheet():
    s = Sheet()
    s.comment(10, 10, "The light is on while an output of the object or of the panel has reached full scale "
                      "within the last %d ms." % CLIP_HOLD, 80)
    inlets = [s.obj(10 + 60 * k, 60, "inlet~") for k in range(4)]
    full = s.obj(10, 90, "expr~ " + " + ".join("(abs($v%d) >= 1)" % (k + 1) for k in range(4)))
    for k, i in enumerate(inlets):
        s.connect(i, 0, full, k)
    seen = s.chain(full, s.obj(10, 115, "env~ 1024 512"), s.obj(10, 140, "sel 0"))
    t = s.obj(60, 165, "t b b")
    s.connect(seen, 1, t)
    change = s.obj(60, 240, "change")
    s.connect(t, 1, s.into(s.msg(110, 190, "1"), change))
    s.connect(t, 0, s.into(s.obj(60, 190, "delay %d" % CLIP_HOLD), s.msg(60, 215, "0"), change))
    colour = s.chain(change, s.obj(60, 265, "sel 0 1"))
    light = s.obj(60, 315, "s $0-light")
    s.connect(colour, 0, s.into(s.msg(60, 290, "color %d" % LIGHT_OFF), light))
    s.connect(colour, 1, s.into(s.msg(160, 290, "color %d" % LIGHT_ON), light))
    return s


# ---------------------------------------------------------------- the panel

def iemgui(s, x, y, kind, *fields):
    return s._add("#X obj %d %d %s %s;" % (x, y, kind, " ".join(esc(str(f)) for f in fields)))


def controls(s):
    """What graph-on-parent shows."""
    iemgui(s, 0, 0, "cnv", 15, W, H, "empty", "empty", "empty", 0, 0, 0, FONT, EDGE, FG, 0)
    iemgui(s, 1, 1, "cnv", 15, W - 2, H - 2, "empty", "empty", "velquist~", 5, 13, 0, TITLE, BG, FG, 0)
    iemgui(s, W - CELL - 6, 6, "cnv", CELL, CELL, CELL, "empty", "$0-light", "clip", -(4 * CHAR + 5), CELL // 2,
           0, FONT, LIGHT, FG, 0)
    for k, name in enumerate(SLIDERS):
        lo, hi = next((lo, hi) for n, lo, hi in SETTINGS if n == name)
        y = ROW0 + ROW * k
        iemgui(s, SLIDER_X, y, "hsl", SLIDER_W, CELL, number(lo), number(hi), 0, 0, "$0-%s-ui" % name,
               "$0-%s-gui" % name, name, -(SLIDER_X - 6), CELL // 2, 0, FONT, BOX, FG, FG, 0, 0)
        iemgui(s, NUMBER_X, y, "nbx", 5, CELL, number(lo), number(hi), 0, 0, "$0-%s-ui" % name, "$0-%s-gui" % name,
               "empty", 0, -8, 0, FONT, BOX, FG, FG, 0, 256)
    for k, name in enumerate(ready.PANEL_NAMES):
        iemgui(s, RIGHT_X, ROW0 + ROW * k, "bng", CELL, 250, 50, 0, "$0-click-" + name, "empty", name,
               CELL + 4, CELL // 2, 0, FONT, BOX, FG, FG)
    y = ROW0 + ROW * len(SLIDERS)
    iemgui(s, SLIDER_X, y, "nbx", 5, CELL, 0, 10000, 0, 0, "$0-glide-ui", "$0-glide-gui", "glide",
           -(SLIDER_X - 6), CELL // 2, 0, FONT, BOX, FG, FG, 0, 256)
    # a label alone: a canvas of the background's colour
    iemgui(s, SLIDER_X + NUMBER_W + 6, y, "cnv", 1, 1, 1, "empty", "empty", "ms", 0, CELL // 2, 0, FONT, BG, FG, 0)


def panel():
    s = Sheet()
    controls(s)
    y = H + 30
    s.comment(10, y, "[%s] - the reverb ready to play: see its help patch. Signals in and out as [velquist~], "
                     "the left inlet also takes messages." % NAME, 90)
    inl, inr = s.obj(10, y + 50, "inlet~"), s.obj(250, y + 50, "inlet~")
    s.connect(inl, 1, s.obj(10, y + 75, "s $0-in"))
    level = s.chain(s.obj(130, y + 75, "r $0-level"), s.obj(130, y + 100, "line~"))
    gains = [s.obj(70 + 240 * k, y + 125, "*~") for k in range(2)]
    vq = s.obj(70, y + 175, "velquist~")
    s.connect(s.obj(10, y + 150, "r $0-vq"), 0, vq)
    for k, (i, g) in enumerate(zip((inl, inr), gains)):
        s.connect(i, 0, g)
        s.connect(level, 0, g, 1)
        s.connect(g, 0, vq, k)
    wet = s.chain(s.obj(160, y + 175, "r $0-wet"), s.obj(160, y + 200, "line~"))
    dry = s.chain(s.obj(400, y + 175, "r $0-dry"), s.obj(400, y + 200, "line~"))
    clip = s.sub(550, y + 290, "clip", clip_sheet())
    for k, i in enumerate((inl, inr)):
        w, d = s.obj(70 + 240 * k, y + 225, "*~"), s.obj(310 + 100 * k, y + 225, "*~")
        s.connect(vq, k, w)
        s.connect(wet, 0, w, 1)
        s.connect(i, 0, d)
        s.connect(dry, 0, d, 1)
        out = s.obj(70 + 240 * k, y + 255, "+~")
        s.connect(w, 0, out)
        s.connect(d, 0, out, 1)
        s.connect(out, 0, s.obj(70 + 240 * k, y + 285, "outlet~"))
        s.connect(vq, k, clip, k)
        s.connect(out, 0, clip, 2 + k)
    s.sub(550, y + 50, "messages", messages_sheet(), (1200, 900))
    s.sub(550, y + 75, "glide", glide_sheet(), (1300, 900))
    s.sub(550, y + 100, "init", init_sheet(), (1100, 500))
    head = ["#N canvas 80 60 720 %d %d;" % (H + 380, FONT)]
    coords = ["#X coords 0 -1 1 1 %d %d 2 0 0;" % (W, H)]
    return "\n".join(head + s.lines + coords + s.wires) + "\n"


def main():
    text = panel()
    if sys.argv[1:] == ["--check"]:
        with open(PATCH) as f:
            if f.read() != text:
                sys.exit("panel_patch: %s is not what scripts/panel_patch.py writes: run it" % PATCH)
        return
    with open(PATCH, "w") as f:
        f.write(text)
    print("panel_patch: wrote %s" % os.path.normpath(PATCH))


if __name__ == "__main__":
    main()
