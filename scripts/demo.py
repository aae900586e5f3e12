#!/usr/bin/env python3
"""Renders a plucked phrase made in Pd through velquist~ inside Pd (batch
mode, faster than real time) and draws a spectrogram of the dry and wet
takes.

    demo.py BUILD_DIR OUT_DIR

Writes OUT_DIR/demo.pd (the patch, which renders again when opened),
dry.wav and wet.wav (6.5 s, stereo, 32-bit float), spectrogram.png, and
Pd's output in pd.out and pd.err.
"""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdbatch  # noqa: E402
import spectrogram  # noqa: E402

SETTINGS = "bandwidth 0.6, diff 0.7, damp 0.45, decay 0.9, predelay 300"
WET = 0.4
NOTES = "57 60 64 67 69 72 76 74 72 67 60"
SECONDS = 6.5


def squared(b, trigger, outlet, envelope):
    """[vline~] on the envelope message, squared; returns the [*~]."""
    start, line, square = b.msg(envelope), b.obj("vline~"), b.obj("*~")
    b.connect(trigger, outlet, start, 0)
    b.chain(start, line, square)
    b.connect(line, 0, square, 1)
    return square


def phrase_patch():
    """Eleven notes, 220 ms apart: three partials under a 3 ms attack and an
    800 ms decay, with a 25 ms noise burst on top; the phrase into both
    inlets of [velquist~]; the wet takes' offset taken off again."""
    b = pdbatch.Batch(round(SECONDS * pdbatch.SR))
    b.comment("velquist~ demo: plays a plucked phrase through [velquist~] and writes dry.wav and wet.wav "
              "beside this patch, then quits.")
    # The note counter: after the last note the metro stops.
    metro, count, step = b.obj("metro 220"), b.obj("f"), b.obj("+ 1")
    b.chain(metro, count, step)
    b.connect(step, 0, count, 1)
    last, stop, note = b.obj("moses %d" % len(NOTES.split())), b.msg("stop"), b.obj("t f b")
    b.connect(count, 0, last, 0)
    b.connect(last, 1, stop, 0)
    b.connect(stop, 0, metro, 0)
    b.connect(last, 0, note, 0)
    pitch = b.obj("mtof")
    b.chain(note, b.msg("get $1 1"), b.obj("list store " + NOTES), pitch)
    partials = b.obj("*~")
    b.connect(b.chain(pitch, b.obj("osc~")), 0, partials, 0)
    for ratio, level in ((2, 0.5), (3, 0.25)):
        b.connect(b.chain(pitch, b.obj("* %d" % ratio), b.obj("osc~"), b.obj("*~ %g" % level)), 0, partials, 0)
    b.connect(squared(b, note, 1, "1 3, 0 800 3"), 0, partials, 1)
    burst = b.obj("*~")
    b.connect(squared(b, note, 1, "1, 0 25"), 0, burst, 0)
    b.connect(b.obj("noise~"), 0, burst, 1)
    pluck = b.obj("*~ 0.25")
    b.connect(partials, 0, pluck, 0)
    b.connect(b.chain(burst, b.obj("*~ 0.3")), 0, pluck, 0)

    vq = b.obj("velquist~")
    b.connect(pluck, 0, vq, 0)
    b.connect(pluck, 0, vq, 1)
    settings, wet, split, wet_msg = b.msg(SETTINGS), b.msg(str(WET)), b.obj("t f f"), b.msg("wet $1")
    b.connect(settings, 0, vq, 0)
    b.chain(wet, split)
    b.connect(split, 1, wet_msg, 0)
    b.connect(wet_msg, 0, vq, 0)
    b.comment("wet between 0 and 1 adds an offset of (0.5 - |wet - 0.5|) x 0.70707: taken off here")
    offset = b.obj("expr (0.5 - abs($f1 - 0.5))*0.70707")
    b.connect(split, 0, offset, 0)
    takes = []
    for outlet in (0, 1):
        takes.append(b.obj("-~"))
        b.connect(vq, outlet, takes[-1], 0)
        b.connect(offset, 0, takes[-1], 1)
    b.record("dry.wav", (pluck, 0), (pluck, 0))
    b.record("wet.wav", (takes[0], 0), (takes[1], 0))
    b.at(0, settings, wet, metro)
    return b


def main():
    build, out = (os.path.abspath(a) for a in sys.argv[1:3])
    os.makedirs(out, exist_ok=True)
    for f in ("dry.wav", "wet.wav", "spectrogram.png"):
        if os.path.exists(os.path.join(out, f)):
            os.remove(os.path.join(out, f))
    patch = os.path.join(out, "demo.pd")
    phrase_patch().write(patch)
    r = pdbatch.run(patch, paths=[build])
    try:
        r.expect_clean()
    except pdbatch.Failure as e:
        sys.exit("demo: %s" % e)
    # Left channel of each take, stacked; 16 kHz so that the 0..8 kHz band,
    # where the tail lives, fills the picture.
    spectrogram.draw(os.path.join(out, "spectrogram.png"), "velquist~ demo: dry (top) and wet (bottom), left channel",
                     ("%s, wet %g" % (SETTINGS, WET)).replace(",", " "),
                     ["-M", os.path.join(out, "dry.wav"), os.path.join(out, "wet.wav"), "-n", "remix", "1", "3",
                      "rate", "16k", "spectrogram", "-x", "900", "-y", "257", "-z", "90"])
    print("demo: wrote")
    for f in ("dry.wav", "wet.wav", "spectrogram.png", "demo.pd"):
        print("  " + os.path.join(out, f))
    print("demo: settings %s samples, wet %g" % (SETTINGS, WET))
    print("      (the offset that wet %g adds, %g, is subtracted in the patch)" % (WET, (0.5 - abs(WET - 0.5)) * 0.70707))


if __name__ == "__main__":
    main()
