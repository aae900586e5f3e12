#!/usr/bin/env python3
"""Measures velquist~ inside Pd and writes the data behind the figures.

Usage: measure.py BUILD_DIR WORK_DIR

Every measurement runs the built object in Pd batch mode: a generated patch
holds one [velquist~] per setting, feeds each the same unit impulse on the
left inlet (right inlet silent) and records the left output with wet at 1,
where the output is the tank's junction signal with no offset.

Writes into WORK_DIR:
  ir_<name>.wav        impulse responses of the contrasting settings
  ir.dat               their first seconds as columns, for plotting
  schroeder.dat        their backward-integrated energy curves (dB)
  rt60.dat             RT60 over decay x damp
  bands.dat            RT60 below 500 Hz and in 4..8 kHz for a few damp values
  stability.dat        tail level slope over damp x decay
  summary.txt          the numbers, in words, with the input filter's gains,
                       the effect of diff and predelay, and RT60 at three
                       sample rates
Standard library only.
"""
import array
import math
import os
import subprocess
import sys

SR = 44100

# The contrasting settings shown as impulse responses and spectrograms.
SHOWCASE = [
    ("short", dict(bandwidth=0.6, diff=0.6, damp=0.3, decay=0.5, predelay=0)),
    ("medium", dict(bandwidth=0.6, diff=0.6, damp=0.45, decay=0.8, predelay=0)),
    ("long", dict(bandwidth=0.6, diff=0.6, damp=0.5, decay=0.95, predelay=0)),
]
BASE = dict(bandwidth=0.6, diff=0.6, predelay=0)
RT_DECAYS = [0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 0.99]
RT_DAMPS = [0.2, 0.3, 0.4, 0.45, 0.5, 0.55, 0.6]
BAND_DAMPS = [0.2, 0.3, 0.4, 0.45, 0.5]
STAB_STEP = 0.05
STAB_SECONDS = 10


def esc(text):
    return text.replace("$", "\\$").replace(",", " \\,").replace(";", " \\;")


class Patch:
    """A flat Pd canvas: objects are numbered in the order they are added."""

    def __init__(self):
        self.lines = ["#N canvas 0 0 800 600 10;"]
        self.count = 0
        self.links = []

    def add(self, kind, text):
        self.lines.append(f"#X {kind} 10 {10 + self.count % 50 * 12} {text};")
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self.add("obj", text)

    def msg(self, text):
        return self.add("msg", esc(text))

    def link(self, a, outlet, b, inlet):
        self.links.append(f"#X connect {a} {outlet} {b} {inlet};")

    def write(self, path):
        with open(path, "w") as f:
            f.write("\n".join(self.lines + self.links) + "\n")


def settings_message(s):
    names = ["bandwidth", "damp", "decay", "diff", "predelay"]
    parts = [f"{n} {s[n]}" for n in names if n in s]
    return ", ".join(parts + ["wet 1"])


def impulse_and_start(p, seconds):
    """Loadbang chain: settings (right outlet), DSP on, then a unit impulse
    at sample 0 (a step into [rzero~ 1]) and a stop after `seconds`."""
    lb = p.obj("loadbang")
    tr = p.obj("t b b b")
    p.link(lb, 0, tr, 0)
    dsp = p.msg("; pd dsp 1")
    p.link(tr, 1, dsp, 0)
    one = p.msg("1")
    step = p.obj("sig~")
    imp = p.obj("rzero~ 1")
    p.link(tr, 0, one, 0)
    p.link(one, 0, step, 0)
    p.link(step, 0, imp, 0)
    stop = p.obj(f"delay {seconds * 1000}")
    p.link(tr, 0, stop, 0)
    return tr, imp, stop


def quit_after(p, trigger):
    later = p.obj("delay 50")
    quit_ = p.msg("; pd quit")
    p.link(trigger, 0, later, 0)
    p.link(later, 0, quit_, 0)


def run_pd(build, patch_path, rate=SR):
    cmd = ["pd", "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr", "-r", str(rate),
           "-path", build, "-open", patch_path]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    bad = [l for l in r.stderr.splitlines()
           if "error" in l.lower() or "couldn't create" in l]
    if r.returncode != 0 or bad:
        sys.exit(f"measure: Pd failed on {patch_path}:\n{r.stderr}")
    return r.stderr


def render_irs(build, work, settings, seconds, tag, rate=SR):
    """One instance per (name, settings); writes ir_<name>.wav (mono float).
    A setting's "gain" scales the impulse."""
    p = Patch()
    tr, imp, stop = impulse_and_start(p, seconds)
    stopmsg = p.msg("stop")
    p.link(stop, 0, stopmsg, 0)
    for name, s in settings:
        v = p.obj("velquist~")
        m = p.msg(settings_message(s))
        p.link(tr, 2, m, 0)
        p.link(m, 0, v, 0)
        g = p.obj(f"*~ {s.get('gain', 1)}")
        p.link(imp, 0, g, 0)
        p.link(g, 0, v, 0)
        w = p.obj("writesf~ 1")
        o = p.msg(f"open -bytes 4 {work}/ir_{name}.wav, start")
        p.link(tr, 2, o, 0)
        p.link(o, 0, w, 0)
        p.link(v, 0, w, 0)
        p.link(stopmsg, 0, w, 0)
    quit_after(p, stop)
    path = os.path.join(work, f"{tag}.pd")
    p.write(path)
    run_pd(build, path, rate)
    return {name: read_wav(os.path.join(work, f"ir_{name}.wav")) for name, _ in settings}


def read_wav(path):
    """Samples of a mono 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        if cid == b"data":
            a = array.array("f")
            a.frombytes(data[pos + 8:pos + 8 + size // 4 * 4])
            if sys.byteorder != "little":
                a.byteswap()
            return a
        pos += 8 + size + (size & 1)
    sys.exit(f"measure: no data chunk in {path}")


def schroeder_db(x):
    """Backward-integrated energy, in dB relative to the total."""
    acc = 0.0
    rev = [0.0] * len(x)
    for i in range(len(x) - 1, -1, -1):
        acc += x[i] * x[i]
        rev[i] = acc
    total = rev[0] if rev and rev[0] > 0 else 1.0
    return [10 * math.log10(e / total) if e > 0 else -300.0 for e in rev]


def fit_slope(curve, top, bottom, rate=SR):
    """Least-squares slope (dB per second) of the curve between two levels;
    None when the curve does not reach `bottom`."""
    i0 = next((i for i, v in enumerate(curve) if v <= top), None)
    i1 = next((i for i, v in enumerate(curve) if v <= bottom), None)
    if i0 is None or i1 is None or i1 - i0 < 10:
        return None
    n = i1 - i0
    sx = sy = sxx = sxy = 0.0
    for i in range(i0, i1):
        t = i / rate
        v = curve[i]
        sx += t
        sy += v
        sxx += t * t
        sxy += t * v
    den = n * sxx - sx * sx
    return (n * sxy - sx * sy) / den if den else None


def rt60(x, rate=SR):
    """RT60 from the -5..-35 dB slope (T30), or from -5..-25 dB (T20) when
    the decay does not reach -35 dB within the first 80 % of the record
    (the end of a backward integral bends down and would flatter the fit).
    Returns (seconds, method) or (None, reason)."""
    curve = schroeder_db(x)
    usable = curve[: int(len(curve) * 0.8)]
    for bottom, method in ((-35.0, "T30"), (-25.0, "T20")):
        slope = fit_slope(usable, -5.0, bottom, rate)
        if slope is not None and slope < 0:
            return -60.0 / slope, method
    return None, "too long"


def bandpass(work, name, lo, hi):
    src = os.path.join(work, f"ir_{name}.wav")
    dst = os.path.join(work, f"band_{name}_{lo}_{hi}.wav")
    band = f"-{hi}" if lo == 0 else f"{lo}-{hi}"
    subprocess.run(["sox", "-V1", src, "-e", "floating-point", "-b", "32", dst, "sinc", band],
                   check=True)
    return read_wav(dst)


def stability(build, work):
    """One instance per damp x decay point; prints the left output's level
    (dB, 100 = full scale) at 5 s and at 10 s."""
    p = Patch()
    tr, imp, stop = impulse_and_start(p, STAB_SECONDS)
    mid = p.obj(f"delay {STAB_SECONDS * 500}")
    p.link(tr, 0, mid, 0)
    steps = int(round(1 / STAB_STEP))
    for i in range(steps + 1):
        damp = round(i * STAB_STEP, 4)
        for j in range(steps + 1):
            decay = round(j * STAB_STEP, 4)
            s = dict(BASE, damp=damp, decay=decay)
            v = p.obj("velquist~")
            m = p.msg(settings_message(s))
            p.link(tr, 2, m, 0)
            p.link(m, 0, v, 0)
            p.link(imp, 0, v, 0)
            env = p.obj("env~ 8192 8192")
            p.link(v, 0, env, 0)
            early = p.obj("f")
            late = p.obj("f")
            p.link(env, 0, early, 1)
            p.link(env, 0, late, 1)
            keep = p.obj("f")
            p.link(mid, 0, early, 0)
            p.link(early, 0, keep, 1)
            # at the end: the late level goes to the cold inlet first, then
            # the kept early level triggers the pair
            then = p.obj("t b f")
            pair = p.obj("pack f f")
            p.link(stop, 0, late, 0)
            p.link(late, 0, then, 0)
            p.link(then, 1, pair, 1)
            p.link(then, 0, keep, 0)
            p.link(keep, 0, pair, 0)
            out = p.obj(f"list prepend {damp} {decay}")
            p.link(pair, 0, out, 0)
            pr = p.obj("print stab")
            p.link(out, 0, pr, 0)
    quit_after(p, stop)
    path = os.path.join(work, "stability.pd")
    p.write(path)
    text = run_pd(build, path)
    rows = []
    for line in text.splitlines():
        if line.startswith("stab:"):
            damp, decay, early, late = map(float, line.split()[1:5])
            rows.append((damp, decay, early, late))
    if len(rows) != (steps + 1) ** 2:
        sys.exit(f"measure: expected {(steps + 1) ** 2} stability rows, got {len(rows)}")
    return rows


def classify(early, late):
    """2 grows (or sits near full scale: a tank that has overflowed swings
    the limited outputs between -1 and 1), 1 hardly decays (less than
    1 dB/s, an RT60 over a minute), 0 decays."""
    slope = (late - early) / (STAB_SECONDS / 2)
    if late >= 95 or slope > 0.2:
        return 2, slope
    if late > 0 and slope > -1.0:
        return 1, slope
    return 0, slope


def details(build, work):
    """The numbers behind the parameter table, in words."""
    lines = []
    quiet = dict(diff=0, damp=0, decay=0, predelay=0)
    # With diff, damp and decay at 0 the left output is the input filter's
    # output 906 samples late; half an impulse keeps it below the limit.
    cases = [(f"bw_{b}", dict(quiet, bandwidth=b, gain=0.5)) for b in (0.3, 0.6, 0.9)]
    cases += [(f"pre_{d}", dict(quiet, bandwidth=0.6, predelay=d)) for d in (0, 10, 300)]
    cases += [(f"diff_{g}", dict(BASE, diff=g, damp=0.45, decay=0.9)) for g in (0, 0.3, 0.6, 0.9, 1)]
    cases += [("damp_0", dict(BASE, damp=0, decay=0.9))]
    r = render_irs(build, work, cases, 8, "details")
    for b in (0.3, 0.6, 0.9):
        x = r[f"bw_{b}"]
        dc = sum(x) / 0.5
        ny = abs(sum(v if i % 2 == 0 else -v for i, v in enumerate(x))) / 0.5
        lines.append(f"input filter bandwidth {b}: gain {dc:.3f} at DC, {ny:.3f} at Nyquist "
                     "(input scaling 1.303 included)")
    for d in (0, 10, 300):
        x = r[f"pre_{d}"]
        lines.append(f"predelay {d}: first output sample {next(i for i, v in enumerate(x) if v)}")
    for g in (0, 0.3, 0.6, 0.9, 1):
        t, how = rt60(r[f"diff_{g}"])
        lines.append(f"diff {g} (damp 0.45, decay 0.9): RT60 {t:.2f} s ({how})")
    x = r["damp_0"]
    last = max(i for i, v in enumerate(x) if abs(v) > 1e-6)
    lines.append(f"damp 0 (decay 0.9): output above 1e-6 until {last / SR:.2f} s")
    for rate in (44100, 48000, 96000):
        name = f"medium_{rate}"
        x = render_irs(build, work, [(name, dict(SHOWCASE[1][1]))], 8, f"rate_{rate}", rate)[name]
        t, how = rt60(x, rate)
        lines.append(f"medium setting at {rate} Hz: RT60 {t:.2f} s ({how})")
    return lines


def main():
    build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    summary = []

    irs = render_irs(build, work, SHOWCASE, 6, "showcase")
    with open(os.path.join(work, "ir.dat"), "w") as f:
        f.write("# t " + " ".join(n for n, _ in SHOWCASE) + "\n")
        n = int(SR * 2.5)
        for i in range(0, n, 4):
            f.write(f"{i / SR:.5f} " + " ".join(f"{irs[k][i]:.6g}" for k, _ in SHOWCASE) + "\n")
    curves = {k: schroeder_db(irs[k]) for k, _ in SHOWCASE}
    with open(os.path.join(work, "schroeder.dat"), "w") as f:
        f.write("# t " + " ".join(n for n, _ in SHOWCASE) + "\n")
        for i in range(0, int(SR * 4.5), 64):
            f.write(f"{i / SR:.5f} " + " ".join(f"{max(curves[k][i], -120):.3f}" for k, _ in SHOWCASE) + "\n")
    for name, s in SHOWCASE:
        t, how = rt60(irs[name])
        peak = max(abs(v) for v in irs[name])
        first = next(i for i, v in enumerate(irs[name]) if v != 0)
        summary.append(f"showcase {name}: {settings_message(s)}: RT60 {t:.2f} s ({how}), "
                       f"peak {peak:.3f}, first nonzero sample {first}")

    grid = [(f"rt_{dc}_{dp}", dict(BASE, decay=dc, damp=dp)) for dc in RT_DECAYS for dp in RT_DAMPS]
    rt = render_irs(build, work, grid, 15, "rt60")
    with open(os.path.join(work, "rt60.dat"), "w") as f:
        f.write("# decay damp rt60_s method (one block per damp value)\n")
        for dp in RT_DAMPS:
            for dc in RT_DECAYS:
                x = rt[f"rt_{dc}_{dp}"]
                t, how = rt60(x)
                saturated = max(abs(v) for v in x[-SR:]) >= 1.0
                if saturated:
                    t, how = None, "unstable"
                f.write(f"{dc} {dp} {t if t is not None else 'NaN'} {how}\n")
                summary.append(f"rt60 decay {dc} damp {dp}: "
                               + (f"{t:.2f} s ({how})" if t is not None else how))
            f.write("\n\n")
    for name in list(rt):
        os.remove(os.path.join(work, f"ir_{name}.wav"))

    bands = [(f"band_{dp}", dict(BASE, decay=0.9, damp=dp)) for dp in BAND_DAMPS]
    render_irs(build, work, bands, 15, "bands")
    with open(os.path.join(work, "bands.dat"), "w") as f:
        f.write("# damp rt60_below_500Hz rt60_4k_to_8k (decay 0.9)\n")
        for dp in BAND_DAMPS:
            lo, _ = rt60(bandpass(work, f"band_{dp}", 0, 500))
            hi, _ = rt60(bandpass(work, f"band_{dp}", 4000, 8000))
            f.write(f"{dp} {lo if lo else 'NaN'} {hi if hi else 'NaN'}\n")
            summary.append(f"bands decay 0.9 damp {dp}: RT60 <500 Hz "
                           + (f"{lo:.2f} s" if lo else "n/a") + ", 4-8 kHz "
                           + (f"{hi:.2f} s" if hi else "n/a"))

    summary += details(build, work)

    rows = stability(build, work)
    with open(os.path.join(work, "stability.dat"), "w") as f:
        f.write("# damp decay level_5s_dB level_10s_dB slope_dB_per_s class(0 decays,1 under 1 dB/s,2 grows)\n")
        last = None
        for damp, decay, early, late in sorted(rows):
            if last is not None and damp != last:
                f.write("\n")
            last = damp
            c, slope = classify(early, late)
            f.write(f"{damp} {decay} {early} {late} {slope:.3f} {c}\n")
    by_damp = {}
    for damp, decay, early, late in rows:
        if classify(early, late)[0] == 2:
            by_damp[damp] = min(by_damp.get(damp, 2.0), decay)
    for damp in sorted({r[0] for r in rows}):
        first = by_damp.get(damp)
        summary.append(f"stability damp {damp}: grows from decay {first}" if first is not None
                       else f"stability damp {damp}: no growth up to decay 1")

    with open(os.path.join(work, "summary.txt"), "w") as f:
        f.write("\n".join(summary) + "\n")
    print("\n".join(summary))


if __name__ == "__main__":
    main()
