#!/usr/bin/env python3
"""Tests of what a Pd user touches, each running the built object inside Pd
in batch mode:

  usertest.py BUILD_DIR SOURCE_DIR CASE

  install    scripts/install.sh puts a velquist~/ folder into PDLIBDIR, from
             which Pd creates the object as [velquist~] and as
             [velquist~/velquist~]; the pictures its README shows are in it
  demo       scripts/demo.sh renders the dry phrase and its reverb
  stability  the stable region the README and the help patch describe
  help       the help patch opens in Pd without any error, also with DSP on
             for a while, shows every message, carries the meta patch's
             lines (help_patch.py) and opens the panel's help patch
  help_bounds  no gesture in the help patch leaves a parameter's range,
             makes the tank run away or leaves the object built for another
             rate or block size (help_patch.py)
  help_level the help patch's level, before the object, keeps its own source
             through the preset below the output limit (help_patch.py)
  readme     the README's ready settings, with their RT60 and headroom
             measured again (scripts/figures/ready.py), and the names the
             panel gives them
  panel_source  pd/velquist.panel~.pd is what scripts/panel_patch.py
             writes from ready.py's settings
  panel_help, panel_help_bounds  the panel's help patch and its controls
             (help_patch.py); the panel itself in each Pd: platforms.py panel
"""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "figures"))
import help_patch  # noqa: E402
import measure  # noqa: E402
import ready  # noqa: E402
from pdbatch import SR, Batch, Failure, check, read_wav, run  # noqa: E402

VERSION = "0.7.0"
SHIPPED = ["LICENSE", "README.md", "docs", "velquist.panel~-help.pd", "velquist.panel~.pd", "velquist~-help.pd",
           "velquist~-meta.pd"]


def script(opts, name, *args, env=None):
    """Runs scripts/NAME with bash; returns its output."""
    r = subprocess.run(["bash", os.path.join(opts.src, "scripts", name), *args], capture_output=True, text=True,
                       env=env, timeout=300)
    check(r.returncode == 0, "%s failed (%d):\n%s%s" % (name, r.returncode, r.stdout, r.stderr))
    return r.stdout + r.stderr


def creates(opts, path, name):
    """Pd, searching path, creates [NAME], which answers a bang with its report."""
    b = Batch(0)
    vq, bang = b.obj(name), b.msg("bang")
    b.connect(bang, 0, vq, 0)
    b.at(0, bang)
    patch = os.path.join(opts.scratch, "probe.pd")
    b.write(patch)
    r = run(patch, paths=[path])
    r.expect_clean()
    check("kiv-ext wrapper v" + VERSION in r.err.splitlines(), "[%s] from %s did not report:\n%s" % (name, path, r.err))


def shipped_folder(folder, *suffixes):
    """The folder holds what a velquist~/ folder ships, with the objects of
    the suffixes (this machine's for Pd and Pd64 by default), every file its
    README links to, and in docs/ exactly the pictures the README shows."""
    got = sorted(os.listdir(folder))
    native64 = ".linux-%s-64.so" % {"x86_64": "amd64", "aarch64": "arm64", "armv7l": "armv7"}.get(
        os.uname().machine, os.uname().machine)
    want = sorted(SHIPPED + ["velquist~" + s for s in suffixes or (".pd_linux", native64)])
    check(got == want, "%s holds %s, want %s" % (folder, got, want))
    for f in want:
        check(f == "docs" or os.path.getsize(os.path.join(folder, f)) > 0, "%s/%s is empty" % (folder, f))
    with open(os.path.join(folder, "README.md")) as f:
        text = re.sub(r"```.*?```|`[^`]*`", "", f.read(), flags=re.S)
    links = [l for l in re.findall(r"\]\(([^)#\s]+)\)", text) if "://" not in l]
    pictures = sorted(set(re.findall(r"!\[[^]]*\]\(docs/([^)#\s]+)\)", text)))
    check(pictures, "the README shows no picture")
    missing = [l for l in links if not os.path.isfile(os.path.join(folder, l))]
    check(not missing, "the README in %s links to files that are not there: %s" % (folder, missing))
    docs = sorted(os.path.relpath(os.path.join(d, f), os.path.join(folder, "docs"))
                  for d, _, files in os.walk(os.path.join(folder, "docs")) for f in files)
    check(docs == pictures, "%s/docs holds %s, want the README's pictures %s" % (folder, docs, pictures))


def case_install(opts):
    lib = os.path.join(opts.scratch, "lib")
    env = dict(os.environ, PDLIBDIR=lib)
    script(opts, "install.sh", opts.build, env=env)
    check(os.listdir(lib) == ["velquist~"], "install wrote outside velquist~/: %s" % os.listdir(lib))
    shipped_folder(os.path.join(lib, "velquist~"))
    creates(opts, lib, "velquist~")
    creates(opts, lib, "velquist~/velquist~")
    # The panel, which passes the bang on to its object, under both names.
    creates(opts, lib, "velquist~/velquist.panel~")
    creates(opts, os.path.join(lib, "velquist~"), "velquist.panel~")
    # A second install over the first replaces it without complaint.
    script(opts, "install.sh", opts.build, env=env)


def rms_db(samples):
    power = sum(v * v for v in samples) / len(samples)
    return 10 * math.log10(power) if power > 0 else -math.inf


def case_demo(opts):
    """The wet take has a tail where the dry one is silent, no offset, two
    different channels, and the spectrogram is a PNG."""
    out = os.path.join(opts.scratch, "demo")
    log = script(opts, "demo.sh", opts.build, out)
    check(os.path.join(out, "wet.wav") in log, "demo.sh did not say what it wrote:\n" + log)
    takes = {}
    for name in ("dry", "wet"):
        channels, rate, takes[name] = read_wav(os.path.join(out, name + ".wav"))
        check(channels == 2, "%s.wav is not stereo" % name)
        seconds = len(takes[name]) / 2 / rate
        check(6 < seconds < 7, "%s.wav lasts %g s" % (name, seconds))
    # From 3.2 s on the phrase is over: the dry take is silent, the wet one rings.
    tail = slice(2 * int(3.2 * SR), 2 * int(6.2 * SR))
    check(rms_db(takes["dry"][tail]) < -100, "the dry take is not silent after the phrase")
    check(rms_db(takes["wet"][tail]) > -60, "the wet take has no tail")
    wet = takes["wet"]
    for c in (0, 1):
        dc = sum(wet[c::2]) / (len(wet) // 2)
        check(abs(dc) < 0.001, "the wet take's out%d has an offset of %g" % (c + 1, dc))
    # The two halves of the tank differ: left minus right is not silence.
    check(rms_db([a - b for a, b in zip(wet[0::2], wet[1::2])]) > -80, "the wet channels are identical")
    with open(os.path.join(out, "spectrogram.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "spectrogram.png is not a PNG")


# damp, decay, what the tank does after an impulse inside or outside the
# stable region
STABILITY = [(0.5, 0.99, "decays"), (0.3, 1, "decays"), (0.6, 0.8, "decays"), (0.55, 0.9, "decays"),
             (0.6, 0.9, "grows"), (0.7, 0.7, "grows"), (0.55, 0.95, "grows"), (1, 0.05, "grows")]


def case_stability(opts):
    """The tank's level after an impulse falls from 5 s to 10 s inside the
    stable region and rises or sits at full scale outside it."""
    found = measure.levels(opts.build, opts.scratch, "stability",
                           [dict(bandwidth=0.6, diff=0.6, damp=d, decay=c) for d, c, _ in STABILITY], [5 * SR, 10 * SR])
    wrong = []
    for (damp, decay, want), (early, late) in zip(STABILITY, found):
        # env~ reports dB with 100 at full scale; a grown tank sits near it.
        got = "grows" if late >= 95 or late > early + 1 else "decays" if late < early or late == 0 else "holds"
        if got != want:
            wrong.append("damp %g decay %g: %s (5 s: %g dB, 10 s: %g dB), expected %s"
                         % (damp, decay, got, early, late, want))
    check(not wrong, "the stable region differs from the documented one:\n" + "\n".join(wrong))


def help_path(opts):
    return os.path.join(opts.src, "pd", "velquist~-help.pd")


def help_records(opts, name="velquist~-help.pd"):
    with open(os.path.join(opts.src, "pd", name)) as f:
        return help_patch.records(f.read())


def run_with(opts, patch, *args, rate=None):
    """Pd with the patch and the arguments after it, from the scratch folder;
    fails on an error line. Returns the lines of its standard error."""
    r = run(["-open", patch, *args], cwd=opts.scratch, paths=[opts.build], rate=rate)
    r.expect_clean()
    return r.err.splitlines()


def case_help(opts):
    run_with(opts, help_path(opts), "-send", "pd quit")
    drive = os.path.join(opts.scratch, "drive.pd")
    Batch(SR // 2).write(drive)
    run_with(opts, help_path(opts), "-open", drive)
    help_patch.check_contents(help_records(opts), help_records(opts, "velquist~-meta.pd"))
    # Its button velquist.panel~ opens the panel's help patch from the
    # folder it is in.
    wired, patch = wired_help(opts)
    for name in ("velquist.panel~.pd", "velquist.panel~-help.pd"):
        shutil.copy(os.path.join(opts.src, "pd", name), opts.scratch)
    b = Batch(0)
    b.send(0, help_patch.GLOBAL + "panel-help bang", "pd-velquist.panel~-help.pd vis 0")
    b.write(drive)
    run_with(opts, patch, "-open", drive)


def wired_help(opts):
    """The help patch prepared for a driver (help_patch.Help), written to
    the scratch folder; returns it and its path."""
    with open(help_path(opts)) as f:
        wired = help_patch.Help(f.read())
    path = os.path.join(opts.scratch, "help.pd")
    wired.write(path)
    return wired, path


def case_help_bounds(opts):
    recs = help_records(opts)
    boxes, _ = help_patch.main_canvas(recs)
    tops = help_patch.check_controls(boxes)
    help_patch.check_messages(recs, tops)
    wired, patch = wired_help(opts)
    drive = os.path.join(opts.scratch, "drive.pd")
    help_patch.driver(wired).write(drive)
    # At a second rate, going back after pdsr must follow Pd, not a number
    # written into the patch.
    for rate in (SR, 96000):
        help_patch.check_wiring(run_with(opts, patch, "-open", drive, rate=rate), tops, wired, rate)
    corners = help_patch.corners(tops)
    found = measure.levels(opts.build, opts.scratch, "corners", corners, [help_patch.EARLY, help_patch.LATE],
                           help_patch.WINDOW)
    help_patch.check_corners(corners, found)


def case_help_level(opts):
    wired, patch = wired_help(opts)
    drive = os.path.join(opts.scratch, "drive.pd")
    help_patch.level_driver(wired).write(drive)
    peaks = help_patch.check_level(run_with(opts, patch, "-open", drive, rate=SR), wired.boxes)
    print("the preset's output peaks at %.3f at the start level, %.3f at the top; "
          "%.2g with the level at 0" % tuple(peaks))


def readme_table(text, heading):
    """The rows of the table in the README's section HEADING, as lists of
    cells, without its head."""
    section = text.split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    rows = [[c.strip() for c in l.strip().strip("|").split("|")] for l in section.splitlines() if l.startswith("|")]
    return rows[2:]


def rounds_to(stated, measured):
    """The measured figure, rounded to as many decimals as the stated one
    has, gives it."""
    return abs(float(stated) - measured) <= 0.5 * 10 ** -len(stated.partition(".")[2]) + 1e-9


def case_readme(opts):
    """The README's ready settings are those ready.py measures, with the
    names the panel gives them, the help patch's preset among them, and
    their RT60 and headroom, measured in Pd again, are what the README
    says."""
    with open(os.path.join(opts.src, "README.md")) as f:
        text = f.read()
    settings, heads = readme_table(text, "Ready settings"), readme_table(text, "Input level and headroom")
    names = [n for n, _ in ready.READY]
    check([(r[0], r[1], r[3]) for r in settings] == [(n, "`%s`" % p, "`%s`" % ready.message(s))
                                                     for (n, s), p in zip(ready.READY, ready.PANEL_NAMES)],
          "the README's ready settings are not ready.py's:\n%s" % settings)
    check([r[0] for r in heads] == names, "the README's headroom table has the rows %s" % [r[0] for r in heads])
    with open(help_path(opts)) as f:
        preset = {n: float(v) for n, v in help_patch.Help(f.read()).pairs}
    check(preset in [dict(s, wet=1) for _, s in ready.READY], "the help patch's preset %s is no ready setting" % preset)
    wrong = []
    for row, (t, _) in zip(settings, ready.rt60s(opts.build, opts.scratch)):
        if not rounds_to(row[2].removesuffix(" s"), t):
            wrong.append("%s: RT60 %s in the README, %.3f s measured" % (row[0], row[2], t))
    ready.write_noise(opts.scratch)
    ready.write_plucks(opts.build, opts.scratch, ready.help_text(help_path(opts)))
    for column, source in ((1, "noise.wav"), (2, "plucks.wav")):
        found, _ = ready.headroom(opts.build, opts.scratch, source[:-4], source, [s for _, s in ready.READY])
        for row, h in zip(heads, found):
            if not rounds_to(row[column], h):
                wrong.append("%s: headroom %s in the README with %s, %.3f measured" % (row[0], row[column], source, h))
    check(not wrong, "the README's figures differ from the object's:\n" + "\n".join(wrong))


def panel_path(opts, name="velquist.panel~.pd"):
    return os.path.join(opts.src, "pd", name)


def case_panel_source(opts):
    r = subprocess.run([sys.executable, os.path.join(opts.src, "scripts", "panel_patch.py"), "--check"],
                       capture_output=True, text=True)
    check(r.returncode == 0, r.stdout + r.stderr)


def panel_folder(opts, panel_text):
    """A velquist~/ folder in the scratch folder with the built objects, the
    panel's text and its help patch as the driver wants it; returns it."""
    folder = os.path.join(opts.scratch, "lib", "velquist~")
    os.makedirs(folder)
    for f in os.listdir(opts.build):
        if f.startswith("velquist~.") and f.endswith((".pd_linux", ".so")):
            os.symlink(os.path.join(opts.build, f), os.path.join(folder, f))
    with open(os.path.join(folder, "velquist.panel~.pd"), "w") as f:
        f.write(panel_text)
    return folder


def case_panel_help(opts):
    with open(panel_path(opts)) as f:
        folder = panel_folder(opts, f.read())
    shutil.copy(panel_path(opts, "velquist.panel~-help.pd"), folder)
    help_pd = os.path.join(folder, "velquist.panel~-help.pd")
    run_with(opts, help_pd, "-send", "pd quit")
    drive = os.path.join(opts.scratch, "drive.pd")
    Batch(SR // 2).write(drive)
    run_with(opts, help_pd, "-open", drive)
    help_patch.check_panel_contents(help_records(opts, "velquist.panel~-help.pd"),
                                    help_records(opts, "velquist~-meta.pd"), ready.PANEL_NAMES)


def case_panel_help_bounds(opts):
    help_tops = help_patch.check_controls(help_patch.main_canvas(help_records(opts))[0])
    with open(panel_path(opts)) as f:
        text = f.read()
    tops = help_patch.check_panel_controls(help_patch.records(text), help_tops)
    folder = panel_folder(opts, help_patch.tapped_panel(text))
    with open(panel_path(opts, "velquist.panel~-help.pd")) as f:
        wired = help_patch.PanelHelp(f.read())
    patch = os.path.join(folder, "velquist.panel~-help.pd")
    wired.write(patch)
    drive = os.path.join(opts.scratch, "drive.pd")
    help_patch.panel_driver(wired, tops, ready.PANEL_NAMES).write(drive)
    rate = 96000
    help_patch.check_panel_drive(run_with(opts, patch, "-open", drive, rate=rate), tops, rate)


CASES = {"install": case_install, "demo": case_demo, "stability": case_stability,
         "help": case_help, "help_bounds": case_help_bounds, "help_level": case_help_level,
         "readme": case_readme, "panel_source": case_panel_source, "panel_help": case_panel_help,
         "panel_help_bounds": case_panel_help_bounds}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: usertest.py BUILD_DIR SOURCE_DIR %s" % "|".join(CASES))

    opts = types.SimpleNamespace(build=os.path.abspath(sys.argv[1]), src=os.path.abspath(sys.argv[2]))
    with tempfile.TemporaryDirectory() as opts.scratch:
        try:
            CASES[sys.argv[3]](opts)
        except Failure as e:
            print("FAIL user_%s: %s" % (sys.argv[3], e))
            return 1
    print("user_%s: ok" % sys.argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
