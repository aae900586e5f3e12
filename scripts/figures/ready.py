#!/usr/bin/env python3
"""The ready settings of the README, measured on the built object in Pd
(batch mode): the RT60 of each, and its headroom, the input peak at which
its output first reaches the limit (-1 or 1), for white noise and for the
help patch's plucks.

Usage: ready.py BUILD_DIR WORK_DIR   (prints what make figures adds to
                                      docs/measurements.txt)

Headroom: the reverb is linear up to its output limit, so one run with the
source at an input peak of PROBE gives the output peak per unit of input
peak, and the headroom is PROBE over the output peak it measured. Two more
runs check it: at 3 % below the headroom the output stays under the limit,
at 3 % above it reaches it. White noise: two independent channels, uniform
between -peak and peak, one per inlet. Plucks: the help patch's own source,
[pd pluck] ticked by its [metro], into both inlets.
Standard library only, scripts/pdbatch.py and measure.py.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import measure  # noqa: E402
import pdbatch  # noqa: E402

SR = pdbatch.SR
HELP = os.path.join(HERE, "..", "..", "pd", "velquist~-help.pd")
# Name and settings, all at wet 1; "plate" is the help patch's preset.
READY = [
    ("small room", dict(bandwidth=0.5, diff=0.6, damp=0.3, decay=0.3, predelay=0)),
    ("bright plate", dict(bandwidth=0.8, diff=0.5, damp=0.4, decay=0.8, predelay=50)),
    ("plate", dict(bandwidth=0.7, diff=0.6, damp=0.45, decay=0.85, predelay=200)),
    ("hall", dict(bandwidth=0.6, diff=0.7, damp=0.5, decay=0.9, predelay=300)),
    ("ambient", dict(bandwidth=0.5, diff=0.8, damp=0.5, decay=0.95, predelay=300)),
]
# What the panel (pd/velquist.panel~.pd, made by scripts/panel_patch.py)
# calls them, in the same order.
PANEL_NAMES = ["room", "bright", "plate", "hall", "ambient"]
ORDER = ["bandwidth", "diff", "damp", "decay", "predelay", "wet"]
IR_SECONDS = 40
NOISE_SECONDS, PLUCK_SECONDS = 20, 30
PROBE = 0.1
CHECK = 0.03


def message(settings):
    """The message box text of a setting, in the help patch's order."""
    s = dict(settings, wet=1)
    return ", ".join(f"{n} {s[n]:g}" for n in ORDER)


def help_text(path=HELP):
    with open(path) as f:
        return f.read()


def subpatch(text, name):
    """[pd NAME] of a patch's text as a Canvas: its records without the
    canvas and restore lines."""
    m = re.search(r"^#N canvas [^;]* %s 0;\n(.*?)^#X restore \d+ \d+ pd %s;$" % (name, name), text, re.S | re.M)
    pdbatch.check(m is not None, f"no [pd {name}] in the help patch")
    c = pdbatch.Canvas(name)
    c.boxes = [r.strip() for r in re.split(r"(?<=;)\n", m.group(1)) if r.strip()]
    return c


def help_metro(text):
    """The period of the help patch's [metro]."""
    m = re.search(r"^#X obj \d+ \d+ metro (\d+);$", text, re.M)
    pdbatch.check(m is not None, "no [metro] in the help patch")
    return int(m.group(1))


def write_plucks(build, work, text):
    """The help patch's source for PLUCK_SECONDS as work/plucks.wav."""
    b = pdbatch.Batch(PLUCK_SECONDS * SR)
    metro = b.obj(f"metro {help_metro(text)}")
    pluck = b.sub(subpatch(text, "pluck"))
    b.connect(metro, 0, pluck, 0)
    b.at(0, metro)
    b.record("plucks.wav", (pluck, 0))
    measure.run_patch(build, work, "plucks", b)


def write_noise(work):
    pdbatch.write_wav(os.path.join(work, "noise.wav"), pdbatch.noise(NOISE_SECONDS * SR, 1, 1.0))


def output_peaks(build, work, tag, source, runs):
    """The peak of both outputs for each (settings, input gain) of runs, with
    the source file in work (one channel into both inlets, or one per inlet)
    played from sample 0 to its end."""
    channels, _, samples = pdbatch.read_wav(os.path.join(work, source))
    frames = len(samples) // channels
    b = pdbatch.Batch(frames)
    players = b.play(os.path.basename(source), channels)
    for i, (settings, gain) in enumerate(runs):
        vq, setting = b.obj("velquist~"), b.msg(message(settings))
        b.connect(setting, 0, vq, 0)
        b.at(0, setting)
        for inlet in (0, 1):
            b.connect(b.chain(players[inlet % channels], b.obj(f"*~ {gain!r}")), 0, vq, inlet)
        for outlet in (0, 1):
            name = f"out{i}_{outlet}"
            b.obj(f"array define {name} {frames}")
            rec = b.obj(f"tabwrite~ {name}")
            b.connect(vq, outlet, rec, 0)
            b.at(0, rec)
            for kind in ("max", "min"):
                extreme = b.obj(f"array {kind} {name}")
                b.chain(extreme, b.obj("abs"), b.obj(f"list prepend {i} {outlet} {kind}"), b.obj("print peak"))
                b.at(frames, extreme)
    found = [0.0] * len(runs)
    for line in measure.run_patch(build, work, tag, b).err.splitlines():
        if line.startswith("peak: "):
            i, _, _, value = line.split()[1:]
            found[int(i)] = max(found[int(i)], float(value))
    return found


def headroom(build, work, tag, source, settings):
    """The input peak at which each setting's output first reaches the
    limit, checked either side (see the module's description)."""
    peak = max(abs(v) for v in pdbatch.read_wav(os.path.join(work, source))[2])
    probe = output_peaks(build, work, tag, source, [(s, PROBE / peak) for s in settings])
    found = [PROBE / p for p in probe]
    runs = [(s, h * f / peak) for s, h in zip(settings, found) for f in (1 - CHECK, 1 + CHECK)]
    either = output_peaks(build, work, tag + "_check", source, runs)
    for s, below, above in zip(settings, either[0::2], either[1::2]):
        pdbatch.check(below < 1 and above == 1,
                      f"{tag}, {message(s)}: output peak {below} at 3 % below the headroom, {above} above it")
    return found, peak


def rt60s(build, work):
    irs = measure.render_irs(build, work, [(f"ready_{i}", dict(s, wet=1)) for i, (_, s) in enumerate(READY)],
                             IR_SECONDS, "ready")
    return [measure.rt60(irs[f"ready_{i}"]) for i in range(len(READY))]


def help_level(text):
    """The level slider's start value in the help patch."""
    sliders = [line.rstrip(";").split() for line in text.splitlines() if line.startswith("#X obj ")]
    level = [a for a in sliders if a[4:5] == ["hsl"] and a[13:14] == ["level"] and a[10] == "1"]
    pdbatch.check(len(level) == 1, "no level slider that keeps its value in the help patch")
    width, lo, hi, pos = float(level[0][5]), float(level[0][7]), float(level[0][8]), int(level[0][21])
    return lo + pos / 100 * (hi - lo) / (width - 1)


def lines(build, work):
    """The measurements in words."""
    text = help_text()
    out = []
    for (name, s), (t, how) in zip(READY, rt60s(build, work)):
        out.append(f"ready {name}: {message(s)}: RT60 {t:.2f} s ({how})")
    write_noise(work)
    write_plucks(build, work, text)
    settings = [s for _, s in READY]
    noise, _ = headroom(build, work, "noise", "noise.wav", settings)
    plucks, pluck_peak = headroom(build, work, "plucks", "plucks.wav", settings)
    for (name, _), n, p in zip(READY, noise, plucks):
        out.append(f"headroom {name}: the output reaches the limit at an input peak of {n:.3f} with white noise, "
                   f"{p:.3f} with the help patch's plucks")
    level = help_level(text)
    plate = [n for n, _ in READY].index("plate")
    out.append(f"help patch: its plucks peak at {pluck_peak:.3f}; at its start level {level:g} they go in at "
               f"{level * pluck_peak:.3f} and come out of the preset at {level * pluck_peak / plucks[plate]:.3f}")
    return out


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    try:
        print("\n".join(lines(build, work)))
    except pdbatch.Failure as e:
        sys.exit(f"ready: {e}")


if __name__ == "__main__":
    main()
