#!/usr/bin/env python3
"""Robustness runs of velquist~ inside Pd in batch mode: a patch built here,
run plainly or under valgrind, and what it left checked: Pd's exit status,
the console, the recorded outputs and, under valgrind, every error and
definite or possible leak whose stack passes through the object.

  robust_pd.py --objdir DIR --src DIR --work DIR [--valgrind] [options] PATCH

PATCH is one of PATCHES below:
  values    every kind of value in every message, hostile input values at
            the inlets, hundreds of messages within one block
  memory    sample rates whose lines cannot have their length: the reverb
            falls silent where memory is missing and comes back at 44100
  lifetime  one box rebuilt at alternating sample rates once per block, then
            boxes made and deleted by dynamic patching once per block
  oom       one run for each K from --fail-from to --fail-to, with the
            preloaded --preload library (fail_malloc) failing the K-th
            allocation of the object: creation makes 32 (the record, an
            object and its storage per line, the parameter table), and so
            does each of the patch's rebuilds
--src is the source tree, whose files name the object's frames in valgrind's
stacks.
"""

import argparse
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from pdbatch import (Batch, Canvas, Failure, check, first_out_of_range, fresh_folder, read_wav, remote,  # noqa: E402
                     run, valgrind_prefix, valgrind_reports)

NAMES = ["bandwidth", "damp", "decay", "diff", "predelay", "wet"]


def settings(recv, *values):
    return ["%s %s %s" % (recv, n, v) for n, v in zip(NAMES, values)]


NORMAL = settings("robust-vq", 0.9, 0.5, 0.9, 0.7, 10, 0.5)
STABLE = settings("robust-vq", 0.6, 0.2, 0.2, 0.5, 20, 0.7)
WET = settings("robust-vq", 0.9, 0.5, 0.9, 0.7, 10, 1)


def timeline(b, steps):
    """Sends each step's messages; steps: (samples after the previous step,
    messages)."""
    t = 0
    for delay, msgs in steps:
        t += delay
        b.send(t, *msgs)
    return t


def reverb(frames):
    """[velquist~] told by [r robust-vq], its outputs recorded to out.wav and
    checked by range.wav. Returns the Batch and the box."""
    b = Batch(frames)
    vq = b.obj("velquist~")
    b.connect(b.obj("r robust-vq"), 0, vq, 0)
    b.record("out.wav", (vq, 0), (vq, 1))
    b.record_out_of_range("range.wav", (vq, 0), (vq, 1))
    return b, vq


def sine_into(b, vq):
    osc = b.obj("osc~ 220")
    gain = b.obj("*~ 0.5")
    b.connect(osc, 0, gain, 0)
    for inlet in (0, 1):
        b.connect(gain, 0, vq, inlet)


def nan_into(b, targets):
    """A box that, banged, sends NaN into each (box, inlet)."""
    fan = b.obj("t" + " f" * len(targets))
    for i, (box, inlet) in enumerate(targets):
        b.connect(fan, i, box, inlet)
    return b.nan(fan)


# ---------------------------------------------------------------- patches

def values_patch(args):
    hostile = ["0", "-1", "1e+39", "-1e+39", "1e-30", "3.4e+38", "1e-45", "foo", "", "0.5 7 8"]
    steps = [(0, ["robust-vq bang", *NORMAL])]
    for n in NAMES:
        steps.append((640, [("robust-vq %s %s" % (n, v)).rstrip() for v in hostile] + NORMAL))
    steps.append((640, ["robust-vq Decay 0.5", "robust-vq foo 1", "robust-vq symbol foo", "robust-vq list 1 2",
                        "robust-vq 0", "robust-vq pdset a b", "robust-vq pdset 1 2", "robust-vq pdset",
                        "robust-vq pdsr", "robust-vq pdsr foo", "robust-vq pdbs bar", "robust-vq bang",
                        "robust-vq reset", *NORMAL]))
    steps.append((640, ["robust-nan params"]))
    # NaN left every parameter but bandwidth at its top: the tank grows
    steps.append((640, ["robust-vq bandwidth 0.9"]))
    steps.append((4416, NORMAL))
    steps += [(64, ["robust-burst bang"])] * 20
    steps.append((64, NORMAL))
    # Floats into the left inlet are its constant input signal.
    for inputs in (["robust-vq 1e+39"], ["robust-vq -1e+39"], ["robust-nan input"],
                   ["robust-vq 1e+30", "robust-sig -1e+30"], ["robust-vq 1e-30", "robust-sig 1e-45"],
                   ["robust-vq 0", "robust-sig 1e+39"], ["robust-vq 3.4e+38", "robust-sig -3.4e+38"]):
        steps.append((1280, inputs))
    steps.append((1280, ["robust-vq 0", "robust-sig 0"]))
    for v in ["0", "-1", "1e+39", "-1e+39", "1e-30", "3.4e+38", "64.5", "128.9", "foo", ""]:
        steps.append((64, [("robust-vq pdbs %s" % v).rstrip(), *NORMAL]))
    steps.append((64, ["robust-nan pdbs"]))
    steps.append((64, ["robust-vq pdbs 64", *NORMAL]))
    for v in ["0", "-1", "1e-30", "1e-45", "-1e+39", "-3.4e+38", "1", "100", "22050", "96000", "44100", "44100"]:
        steps.append((1280, ["robust-vq pdsr " + v, *NORMAL, "robust-vq bang"]))
    steps.append((1280, ["robust-nan pdsr"]))
    steps.append((64, [*NORMAL, "robust-vq bang"]))
    # the end: a rebuilt reverb driven hard, then its tail left to die away
    steps.append((1280, ["robust-vq pdsr 44100", *NORMAL, "robust-gain 0.5"]))
    steps.append((1280, ["robust-nan input"]))
    steps.append((1280, ["robust-vq 0", "robust-sig 0", "robust-vq decay 1", "robust-vq damp 1", "robust-vq diff 1"]))
    steps.append((4416, ["robust-vq 1e+30"]))
    steps.append((640, ["robust-vq 0", *STABLE, "robust-gain 0"]))

    # After the last step, the tail dies away for --settle samples.
    b, vq = reverb(sum(d for d, _ in steps) + args.settle)
    # The right input: noise at robust-gain plus the constant robust-sig.
    noise, gain, sig, add = b.obj("noise~"), b.obj("*~ 0.5"), b.obj("sig~ 0"), b.obj("+~")
    b.connect(noise, 0, gain, 0)
    b.connect(b.obj("r robust-gain"), 0, gain, 1)
    b.connect(b.obj("r robust-sig"), 0, sig, 0)
    b.connect(gain, 0, add, 0)
    b.connect(sig, 0, add, 1)
    b.connect(add, 0, vq, 1)
    # NaN where the steps ask for it: into every parameter, into both inputs,
    # as pdsr and as pdbs.
    route = b.obj("route params input pdsr pdbs")
    b.connect(b.obj("r robust-nan"), 0, route, 0)
    carriers = []
    for text in ["%s $1" % n for n in NAMES] + ["pdsr $1", "pdbs $1"]:
        carriers.append(b.msg(text))
        b.connect(carriers[-1], 0, vq, 0)
    for outlet, targets in enumerate([[(m, 0) for m in carriers[:6]], [(vq, 0), (sig, 0)],
                                      [(carriers[6], 0)], [(carriers[7], 0)]]):
        b.connect(route, outlet, nan_into(b, targets), 0)
    # A burst: 100 rounds of the six parameter messages with random values
    # from -0.125 to 1.125 (predelay 300 times that).
    count, until, rnd = b.msg("100"), b.obj("until"), b.obj("random 1000")
    b.connect(b.obj("r robust-burst"), 0, count, 0)
    b.chain(count, until, rnd)
    fan = b.obj("t f f f f f f")
    b.chain(rnd, b.obj("- 100"), b.obj("/ 800"), fan)
    for i, n in enumerate(NAMES):
        m = b.msg(n + " $1")
        b.connect(m, 0, vq, 0)
        if n == "predelay":
            mul = b.obj("* 300")
            b.connect(fan, i, mul, 0)
            b.connect(mul, 0, m, 0)
        else:
            b.connect(fan, i, m, 0)
    timeline(b, steps)
    return b


def memory_patch(args):
    b, vq = reverb(176448)
    sine_into(b, vq)
    timeline(b, [(0, ["robust-vq pdsr 4e+07", *WET, "robust-vq bang", "robust-vq reset", *WET]),
                 (44096, ["robust-vq pdsr 44100", *WET]),
                 (44096, ["robust-vq pdsr 3.4e+38", *WET]),
                 (22080, ["robust-vq pdsr 1e+39", *WET, "robust-vq bang"]),
                 (22080, ["robust-vq pdsr 44100", *WET])])
    return b


def lifetime_patch(args):
    """From sample 64 on, once per block: k-th tick below --rebuilds, a
    rebuild at 44100, 48000 or 96000 (k mod 3) and the settings; then, up
    to --rebuilds + --cycles, the subpatch [pd robust-cycle] cleared and
    filled anew with a set and rebuilt [velquist~]; then the subpatch
    cleared once more."""
    rebuilds, cycles = args.rebuilds, args.cycles
    b, vq = reverb(64 * (rebuilds + cycles + 2))
    noise, gain = b.obj("noise~"), b.obj("*~ 0.3")
    b.connect(noise, 0, gain, 0)
    for inlet in (0, 1):
        b.connect(gain, 0, vq, inlet)
    b.sub(Canvas("robust-cycle"))
    # Tick k, counted from 0, comes at sample 64 (k + 1).
    tick, count, step = b.obj("metro 64 1 samp"), b.obj("f"), b.obj("+ 1")
    b.chain(tick, count, step)
    b.connect(step, 0, count, 1)
    b.at(64, tick)
    phase = b.obj("moses %d" % rebuilds)
    b.connect(count, 0, phase, 0)
    rebuild, mod, rate = b.obj("t b f"), b.obj("mod 3"), b.obj("sel 0 1 2")
    b.connect(phase, 0, rebuild, 0)
    b.connect(rebuild, 1, mod, 0)
    b.connect(mod, 0, rate, 0)
    for i, sr in enumerate([44100, 48000, 96000]):
        m = b.msg("pdsr %d" % sr)
        b.connect(rate, i, m, 0)
        b.connect(m, 0, vq, 0)
    b.connect(rebuild, 0, b.msg(remote(*NORMAL)), 0)
    cycle = b.obj("moses %d" % (rebuilds + cycles))
    b.connect(phase, 1, cycle, 0)
    dyn = [x.replace("robust-vq", "robust-dyn") for x in NORMAL]
    b.connect(cycle, 0, b.msg(remote(
        "pd-robust-cycle clear", "pd-robust-cycle obj 10 10 noise~", "pd-robust-cycle obj 10 40 velquist~",
        "pd-robust-cycle obj 10 70 r robust-dyn", "pd-robust-cycle connect 0 0 1 0",
        "pd-robust-cycle connect 0 0 1 1", "pd-robust-cycle connect 2 0 1 0",
        *dyn, "robust-dyn pdsr 48000", *dyn)), 0)
    end, stop = b.obj("t b b"), b.msg("stop")
    b.connect(cycle, 1, end, 0)
    b.connect(end, 1, stop, 0)
    b.connect(stop, 0, tick, 0)
    b.connect(end, 0, b.msg(remote("pd-robust-cycle clear")), 0)
    return b


OOM_STEP = 22016


def oom_patch(args):
    b, vq = reverb(4 * OOM_STEP)
    sine_into(b, vq)
    timeline(b, [(0, ["robust-vq bang", *WET]),
                 (OOM_STEP, ["robust-vq pdsr 48000", "robust-vq bang", *WET]),
                 (OOM_STEP, ["robust-vq pdsr 44100", "robust-vq bang", "robust-vq reset", *WET]),
                 (OOM_STEP, ["robust-vq pdsr 22050", *WET])])
    return b


PATCHES = {"values": values_patch, "memory": memory_patch, "lifetime": lifetime_patch, "oom": oom_patch}

# ---------------------------------------------------------------- checks

KERNEL_TROUBLE = r"(failed to acquire data|delay memory size error|allocating \[data\]: out of memory)"


class Findings:
    """What one run left, and every check that failed on it."""

    def __init__(self, r, work, frames):
        self.failures = []
        self.err, self.out = r.err.splitlines(), r.out.splitlines()
        channels, _, self.samples = read_wav(os.path.join(work, "out.wav"))
        check(channels == 2, "out.wav has %d channels" % channels)
        self.frames = len(self.samples) // 2
        self.expect(self.frames == frames, "out.wav has %d frames, want %d" % (self.frames, frames))
        bad = first_out_of_range(os.path.join(work, "range.wav"))
        self.expect(bad is None, "out%d sample %d is NaN, infinite or outside [-1, 1]" % (bad[0] + 1, bad[1])
                    if bad else "")

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)

    def count(self, stream, pattern, want):
        lines = self.err if stream == "stderr" else self.out
        got = sum(1 for l in lines if re.fullmatch(pattern, l))
        if want is None:
            self.expect(got > 0, "%s: no line matching '%s'" % (stream, pattern))
        else:
            self.expect(got == want, "%s: %d lines matching '%s', want %d" % (stream, got, pattern, want))

    def _span(self, start, end):
        """Frames start to end (exclusive); negative ones count from the end."""
        a, b = (max(0, min(self.frames, f + self.frames if f < 0 else f)) for f in (start, end))
        self.expect(b > a, "frames %d to %d: the recording has only %d" % (start, end, self.frames))
        return [self.samples[2 * f + c] for f in range(a, b) for c in (0, 1)]

    def within(self, start, end, value, tol):
        """Every sample of both channels within tol of value."""
        stray = next((v for v in self._span(start, end) if not abs(v - value) <= tol), None)
        self.expect(stray is None, "frames %d to %d: a sample is %r, not within %g of %g"
                    % (start, end, stray, tol, value))

    def strays(self, start, end, value, least):
        """Some sample of each channel at least `least` from value."""
        span = self._span(start, end)
        for c in (0, 1):
            peak = max((abs(v - value) for v in span[c::2]), default=0.0)
            self.expect(peak >= least, "frames %d to %d: out%d strays from %g by %g only"
                        % (start, end, c + 1, value, peak))


def check_values(f, args):
    if not args.valgrind:
        # After the hostile end the tail dies away to the offset of wet 0.7.
        f.strays(-args.settle, -(args.settle - 9000), 0.212121, 0.001)
        f.within(-44100, -1, 0.212121, 1e-5)
    for pattern in [r"velquist~ does not recognize the parameter Decay\. Send a bang to this object to see "
                    r"recognized parameters\.", r"velquist~ does not recognize the parameter symbol\..*",
                    r"velquist~ new sample rate: -?nan", r"velquist~ new sample rate: -inf",
                    r"velquist~ samplerate: -?nan, blocksize: 64", r"velquist~ new block size: inf",
                    r"velquist~ new block size: -?nan",
                    r"error: bad arguments for message 'pdsr' to object 'velquist~'"]:
        f.count("stderr", pattern, None)
    # Fifteen "bang"s, each report with its eight "param:" lines.
    f.count("stderr", r"kiv-ext wrapper v0\.7\.0", 15)
    f.count("stderr", r"param: .*", 15 * 8)
    f.count("stderr", KERNEL_TROUBLE, 0)


def check_memory(f, args):
    # pdsr 4e+07, 3.4e+38 and 1e+39: three sample-rate lines each.
    f.count("stdout", r"warning: constraining \[data\] to < 256MB", 9)
    f.count("stdout", r".*", 9)
    f.count("stderr", r"delay memory size error", 9)
    f.count("stderr", r"velquist~ samplerate: inf, blocksize: 64", None)
    # Silent while the predelay line has no memory, reverberant at 44100.
    f.within(0, 44096, 0.0, 0.0)
    f.strays(52288, 88192, 0.0, 0.01)
    f.within(88192, 132352, 0.0, 0.0)
    f.strays(140544, 176448, 0.0, 0.01)


def check_lifetime(f, args):
    f.count("stderr", r"velquist~ new sample rate: [0-9]+", args.rebuilds + args.cycles)
    f.count("stderr", KERNEL_TROUBLE, 0)


def check_oom(f, args):
    # Allocation K of phase (K - 1) / 32 (creation, first rebuild, second
    # rebuild) fails; the third rebuild always finds memory.
    phase, j = divmod(args.k - 1, 32)
    no_kernel = j in (0, 31)
    no_data = not no_kernel and j % 2 == 1
    no_storage = not no_kernel and not no_data
    f.count("stderr", r"velquist~: the reverb could not be created \(out of memory\)", int(no_kernel))
    f.count("stderr", r"failed to acquire data", int(no_data))
    f.count("stderr", r"allocating \[data\]: out of memory", int(no_storage))
    f.count("stderr", r"delay memory size error", int(no_storage))
    f.count("stdout", r".*", 0)
    # Without a kernel the box is silent; the last kernel reverberates.
    f.strays(3 * OOM_STEP + 8192, 4 * OOM_STEP, 0.0, 0.01)
    if no_kernel:
        f.within(phase * OOM_STEP, (phase + 1) * OOM_STEP, 0.0, 0.0)


CHECKS = {"values": check_values, "memory": check_memory, "lifetime": check_lifetime, "oom": check_oom}


def run_once(args, work, env=None):
    """One run of the patch in work; returns the failed checks."""
    fresh_folder(work)
    patch = os.path.join(work, args.patch + ".pd")
    b = PATCHES[args.patch](args)
    b.write(patch)
    xml = os.path.join(work, "valgrind.xml")
    prefix = valgrind_prefix(xml, "definite,possible") if args.valgrind else ()
    r = run(patch, pd=args.pd, paths=[args.objdir], prefix=prefix, env=env, timeout=600)
    if r.rc != 0:
        return ["Pd exited with status %d" % r.rc], r
    f = Findings(r, work, b.frames)
    CHECKS[args.patch](f, args)
    # An object built with the undefined-behaviour checks reports here.
    f.count("stderr", r".*runtime error.*", 0)
    if args.valgrind:
        ours, total = valgrind_reports(xml, [os.path.join(args.objdir, "velquist~.pd_linux"), args.src + "/"])
        f.expect(not ours, "valgrind: %d of %d reports through the object (%s):\n%s"
                 % (len(ours), total, xml, "\n----\n".join(ours[:5])))
    return f.failures, r


def describe(failures, r):
    return "\n".join(["FAIL: " + x for x in failures] + ["---- last lines of Pd's standard error"]
                     + r.err.splitlines()[-20:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdir", required=True, help="directory of velquist~.pd_linux")
    ap.add_argument("--src", required=True, help="the source tree")
    ap.add_argument("--work", required=True)
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--valgrind", action="store_true")
    ap.add_argument("--settle", type=int, default=529152, help="values: samples of tail after the hostile end")
    ap.add_argument("--rebuilds", type=int, default=100)
    ap.add_argument("--cycles", type=int, default=1000)
    ap.add_argument("--preload", help="oom: the failing malloc")
    ap.add_argument("--fail-from", type=int, default=1)
    ap.add_argument("--fail-to", type=int, default=96)
    ap.add_argument("patch", choices=sorted(PATCHES))
    args = ap.parse_args()
    args.objdir, args.src, args.work = (os.path.abspath(p) for p in (args.objdir, args.src, args.work))
    name = "%s (%s)" % (args.patch, "valgrind" if args.valgrind else "plain")
    try:
        if args.patch != "oom":
            failures, r = run_once(args, args.work)
            check(not failures, describe(failures, r))
        else:
            check(args.preload, "oom needs --preload")
            bad = []
            for args.k in range(args.fail_from, args.fail_to + 1):
                env = dict(os.environ, LD_PRELOAD=os.path.abspath(args.preload), ROBUST_FAIL_NTH=str(args.k))
                work = os.path.join(args.work, "k%d" % args.k)
                failures, r = run_once(args, work, env)
                if failures:
                    bad.append("allocation %d:\n%s" % (args.k, describe(failures, r)))
                else:
                    shutil.rmtree(work)
            check(not bad, "%d of %d runs failed\n%s" % (len(bad), args.fail_to - args.fail_from + 1, "\n".join(bad)))
    except Failure as e:
        print("robust %s: %s" % (name, e))
        return 1
    print("robust %s: ok" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
