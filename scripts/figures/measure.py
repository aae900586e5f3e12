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
Standard library only, and scripts/pdbatch.py. The user tests of the
stable region and of the help patch's corners measure with levels() too.
"""
import math
import os
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdbatch  # noqa: E402

SR = pdbatch.SR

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


def settings_message(s):
    names = ["bandwidth", "damp", "decay", "diff", "predelay"]
    parts = [f"{n} {s[n]}" for n in names if n in s]
    return ", ".join(parts + [f"wet {s.get('wet', 1)}"])


def impulse_patch(frames, settings):
    """A patch of one [velquist~] per settings dict, at wet 1 unless it
    says otherwise, each fed the same unit impulse at sample 0 on its left
    inlet (scaled by the setting's "gain", if any); returns the Batch and
    the boxes."""
    b = pdbatch.Batch(frames)
    impulse = b.impulse()
    boxes = []
    for s in settings:
        boxes.append(b.obj("velquist~"))
        message = b.msg(settings_message(s))
        b.connect(message, 0, boxes[-1], 0)
        b.at(0, message)
        source = b.chain(impulse, b.obj(f"*~ {s['gain']}")) if "gain" in s else impulse
        b.connect(source, 0, boxes[-1], 0)
    return b, boxes


def run_patch(build, work, tag, b, rate=SR):
    path = os.path.join(work, f"{tag}.pd")
    b.write(path)
    r = pdbatch.run(path, paths=[build], rate=rate, timeout=600)
    try:
        r.expect_clean()
    except pdbatch.Failure as e:
        sys.exit(f"measure: {e}")
    return r


def render_irs(build, work, settings, seconds, tag, rate=SR):
    """One instance per (name, settings); writes ir_<name>.wav (the left
    output, mono float) and returns the responses by name."""
    b, boxes = impulse_patch(seconds * rate, [s for _, s in settings])
    for (name, _), vq in zip(settings, boxes):
        b.record(f"ir_{name}.wav", (vq, 0))
    run_patch(build, work, tag, b, rate)
    return {name: read_mono(os.path.join(work, f"ir_{name}.wav")) for name, _ in settings}


def read_mono(path):
    channels, _, samples = pdbatch.read_wav(path)
    if channels != 1:
        sys.exit(f"measure: {path} has {channels} channels")
    return samples


def levels(build, work, tag, settings, times, window=8192):
    """The left output's level after the impulse (env~ over `window`
    samples, dB with 100 at full scale) for each settings dict at each of
    the sample times: one list per setting."""
    b, boxes = impulse_patch(max(times), settings)
    for i, vq in enumerate(boxes):
        level = b.obj("f")
        b.connect(b.chain(vq, b.obj(f"env~ {window} {window}")), 0, level, 1)
        b.chain(level, b.obj(f"list prepend {i}"), b.obj("print level"))
        for t in times:
            b.at(t, level)
    found = [[] for _ in settings]
    for line in run_patch(build, work, tag, b).err.splitlines():
        if line.startswith("level: "):
            i, db = line.split()[1:]
            found[int(i)].append(float(db))
    if any(len(f) != len(times) for f in found):
        sys.exit(f"measure: {tag}: levels missing")
    return found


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
    return read_mono(dst)


def stability(build, work):
    """One instance per damp x decay point: (damp, decay, the left output's
    level at 5 s, at 10 s)."""
    steps = int(round(1 / STAB_STEP))
    points = [(round(i * STAB_STEP, 4), round(j * STAB_STEP, 4)) for i in range(steps + 1) for j in range(steps + 1)]
    found = levels(build, work, "stability", [dict(BASE, damp=d, decay=c) for d, c in points],
                   [STAB_SECONDS * SR // 2, STAB_SECONDS * SR])
    return [(d, c, early, late) for (d, c), (early, late) in zip(points, found)]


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
