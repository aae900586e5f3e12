#!/usr/bin/env python3
"""Runs velquist~ inside Pd in batch mode and checks what it does.

  pdtest.py --objdir DIR [--pd PD] --kivrun TOOL --work DIR CASE

CASE is one of the names in CASES below. The console case runs
patches/console.pd and compares Pd's standard error with
expected/console.txt line for line. Sound cases build a patch here, feed a
generated input through the object and compare the recorded outputs, sample
for sample, with the kernel run directly on the same input and schedule
(kivrun).
"""

import argparse
import array
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from pdbatch import (SR, Batch, Canvas, Failure, bits, check, first_out_of_range, fresh_folder, kivrun,  # noqa: E402
                     noise, read_wav, recorded, run, valgrind_prefix, valgrind_reports, write_wav)


def pd_run(opts, patch, **kw):
    return run(patch, pd=opts.pd, paths=[opts.objdir], **kw)


def compare_lines(got, want, what):
    if got == want:
        return
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "<missing>"
        w = want[i] if i < len(want) else "<missing>"
        if g != w:
            raise Failure("%s differs at line %d:\n  got:  %r\n  want: %r\n(got %d lines, want %d)"
                          % (what, i + 1, g, w, len(got), len(want)))


# ---------------------------------------------------------------- sound files

def read_stereo(path):
    channels, _, samples = read_wav(path)
    check(channels == 2, "%s has %d channels" % (path, channels))
    return samples


def compare_signals(got, want, what):
    """Bit-exact comparison of interleaved stereo, with the kernel's samples
    as tabwrite~ records them. Returns how many of those the recording
    changed (to 0)."""
    check(len(got) == len(want), "%s: %d samples recorded, %d expected" % (what, len(got), len(want)))
    stored = recorded(want)
    gb, wb = bits(got), bits(stored)
    for i in range(len(gb)):
        if gb[i] != wb[i]:
            raise Failure("%s: out%d differs at sample %d: Pd %r (0x%08x), kernel %r (recorded as %r)"
                          % (what, i % 2 + 1, i // 2, got[i], gb[i], want[i], stored[i]))
    return sum(1 for a, b in zip(bits(want), wb) if a != b)


# ---------------------------------------------------------------- sound cases

class Event:
    """A message sent to an inlet of the object at a sample time, what the
    kernel is expected to do on it (kivrun schedule operations), and the
    console lines it prints."""

    def __init__(self, at, pd, kernel=(), console=(), nan=False, inlet=0):
        self.at, self.pd, self.kernel, self.console = at, pd, list(kernel), list(console)
        self.nan = nan  # send pd with $1 a NaN, made by [expr] from 1e+39 (inf)
        self.inlet = inlet


def sets(at, **params):
    """Parameter messages and their kernel operations, in keyword order."""
    return [Event(at, "%s %s" % (k, v), ["set %s %s" % (k, v)]) for k, v in params.items()]


def sound_patch(path, frames, events, block=None, play=True, gain=None):
    """in.wav -> tabplay~ -> velquist~ -> tabwrite~ -> out.wav, with the
    events sent at their sample times; with block inside a subpatch
    reblocked by [block~ block]; without play no signal reaches the inlets;
    with gain (a number's text) each input goes through [*~ gain] on its
    way. range.wav flags the output samples that tabwrite~ cannot show
    (NaN, infinite or beyond [-1, 1])."""
    b = Batch(frames, block)
    vq = b.obj("velquist~")
    if play:
        for inlet, player in enumerate(b.play("in.wav")):
            if gain is not None:
                player = b.chain(player, b.obj("*~ " + gain))
            b.connect(player, 0, vq, inlet)
    b.record("out.wav", (vq, 0), (vq, 1))
    b.record_out_of_range("range.wav", (vq, 0), (vq, 1))
    for t in sorted(set(e.at for e in events)):
        # Consecutive plain messages to one inlet share a box; a NaN message
        # gets a chain of its own.
        groups = []
        for e in (e for e in events if e.at == t):
            if e.nan or not groups or groups[-1][0] or groups[-1][1] != e.inlet:
                groups.append((e.nan, e.inlet, [e.pd]))
            else:
                groups[-1][2].append(e.pd)
        heads = []
        for nan, inlet, texts in groups:
            m = b.msg(", ".join(texts))
            b.connect(m, 0, vq, inlet)
            heads.append(b.nan(m) if nan else m)
        b.at(t, *heads)
    b.write(path)


def expect_in_range(work, what):
    bad = first_out_of_range(os.path.join(work, "range.wav"))
    check(bad is None, "%s: out%d sample %d is NaN, infinite or outside [-1, 1]" % (what, bad[0] + 1, bad[1])
          if bad else "")


def kernel_schedule(events, bs=64):
    ops = [(0, "create %d %d" % (SR, bs))]
    for e in sorted(events, key=lambda e: e.at):
        ops += [(e.at, k) for k in e.kernel]
    return ops

def sound_case(opts, name, frames, inp, events, sub_block=None, play=True):
    """Runs the patch, checks console and exit, compares the recording with the
    kernel; returns (recorded, expected, input) as interleaved arrays."""
    work = fresh_folder(os.path.join(opts.work, name))
    write_wav(os.path.join(work, "in.wav"), inp)
    patch = os.path.join(work, name + ".pd")
    sound_patch(patch, frames, events, block=sub_block, play=play)
    r = pd_run(opts, patch)
    r.expect_exit()
    want_console = [l for e in sorted(events, key=lambda e: e.at) for l in e.console]
    compare_lines(r.lines(), want_console, "console of %s" % name)
    got = read_stereo(os.path.join(work, "out.wav"))
    expect_in_range(work, name)
    want = kivrun(opts.kivrun, work, "kernel", os.path.join(work, "in.wav"), kernel_schedule(events), sub_block or 64)
    zeroed = compare_signals(got, want, name)
    print("%s: %d samples per channel equal to the kernel's%s" %
          (name, frames, " (%d samples below 2^-63 recorded as 0)" % zeroed if zeroed else ""))
    return got, want, inp


def case_impulse(opts):
    frames = 2048
    inp = array.array("f", [0.0] * (frames * 2))
    inp[0] = 0.5
    events = sets(0, bandwidth=0.9, wet=1)
    # The tail rings down by -0.9 a sample; from sample 1316 on it is below
    # what tabwrite~ records (2^-63), later subnormal.
    got, _, _ = sound_case(opts, "impulse", frames, inp, events)
    want906 = struct.unpack("f", struct.pack("f", 0.9 * struct.unpack("f", struct.pack("f", 0.5 * 1.303))[0]))[0]
    for ch in (0, 1):
        for i in range(906):
            check(got[2 * i + ch] == 0.0, "impulse: out%d sample %d is %r, not 0" % (ch + 1, i, got[2 * i + ch]))
        v = got[2 * 906 + ch]
        check(abs(v - 0.58635) < 1e-6 and v == want906,
              "impulse: out%d sample 906 is %r, want 0.58635" % (ch + 1, v))
        check(abs(got[2 * 907 + ch] + 0.527715) < 1e-6, "impulse: out%d sample 907 is %r" % (ch + 1, got[2 * 907 + ch]))


UNRECOGNISED = ("velquist~ does not recognize the parameter %s. "
                "Send a bang to this object to see recognized parameters.")


def noise_events():
    """Parameter changes at block boundaries, with the odd messages the object
    must take: clamped values, two numbers, a symbol as number, no number,
    unknown names and pdset."""
    ev = sets(0, bandwidth=0.7, damp=0.4, decay=0.6, diff=0.5, predelay=37.25, wet=0.8)
    ev += sets(4096, decay=0.85)
    ev += [Event(4096, "wet 0.25 0.9", ["set wet 0.25"])]
    ev += sets(8192, predelay=300)
    ev += [Event(8192, "diff foo", ["set diff 0"]), Event(8192, "decay"), Event(8192, "pdset a b")]
    ev += sets(12288, bandwidth=5, damp=-1)
    ev += sets(16384, wet=1, diff=0.75, predelay=1000)
    ev += [Event(20480, "Decay 0.1", console=[UNRECOGNISED % "Decay"])]
    ev += sets(20480, damp=0.2)
    ev += [Event(24576, "feedback 1", console=[UNRECOGNISED % "feedback"])]
    ev += sets(24576, wet=0.5, decay=1, bandwidth=0.2)
    # Numbers no patch should send: 1e+39 arrives as inf.
    ev += [Event(28672, "wet $1", ["set wet nan"], nan=True), Event(28672, "decay 1e+39", ["set decay inf"]),
           Event(28672, "predelay $1", ["set predelay nan"], nan=True), Event(28672, "damp -1e+39", ["set damp -inf"]),
           Event(30720, "wet 0.6", ["set wet 0.6"]), Event(30720, "bandwidth $1", ["set bandwidth nan"], nan=True)]
    return ev


def case_noise(opts):
    frames = 32768
    sound_case(opts, "noise", frames, noise(frames, 1), noise_events())


def case_block128(opts):
    frames = 32768
    ev = noise_events()
    # 4160 is no multiple of 128: the message arrives between two of the
    # subpatch's blocks, and the kernel sees it from sample 4224 on.
    ev += [Event(4160, "wet 0.3", ["set wet 0.3"])]
    sound_case(opts, "block128", frames, noise(frames, 2), ev, sub_block=128)


def case_block16(opts):
    frames = 32768
    sound_case(opts, "block16", frames, noise(frames, 3), noise_events(), sub_block=16)


PARAMS_A = dict(bandwidth=0.7, damp=0.4, decay=0.8, diff=0.6, predelay=25, wet=0.8)


def bang_lines(sr, bs):
    lines = ["kiv-ext wrapper v0.7.0", "velquist~ samplerate: %s, blocksize: %d" % (sr, bs),
             "num_audio_rate_inputs: 2", "num_audio_rate_outputs: 2", "num kiv params: 6",
             "param: pdsr: set custom sample rate", "param: pdbs: set custom block size"]
    for name, hi in (("bandwidth", "0.9"), ("damp", "1"), ("decay", "1"), ("diff", "1"),
                     ("predelay", "300"), ("wet", "1")):
        lines.append("param: %s, min_float: 0, max_float %s, units: " % (name, hi))
    return lines


def case_rebuilds(opts):
    """reset, pdsr and pdbs: after each rebuild the tail is gone and every
    parameter is 0; pdsr/pdbs with the current value keep everything."""
    frames = 40960
    W = 1024
    ev = sets(0, **PARAMS_A)
    windows = []  # (start, kind): 'dry' = output equals input, 'silent' = output 0

    def rebuild(at, msg, kernel, console):
        ev.append(Event(at, msg, kernel, console))
        windows.append((at, "dry"))
        ev.append(Event(at + W, "wet 1", ["set wet 1"]))
        windows.append((at + W, "silent"))
        ev.extend(sets(at + 2 * W, **PARAMS_A))

    rebuild(4096, "reset", ["create 44100 64"], [])
    ev.append(Event(10240, "pdsr 44100", [], ["velquist~ new sample rate: 44100"]))
    rebuild(12288, "pdsr 48000", ["create 48000 64"], ["velquist~ new sample rate: 48000"])
    rebuild(18432, "pdbs 128.9", ["create 48000 128"], ["velquist~ new block size: 128.9"])
    ev.append(Event(24576, "pdbs 128", [], ["velquist~ new block size: 128"]))
    rebuild(26624, "pdbs 128.5", ["create 48000 128"], ["velquist~ new block size: 128.5"])
    ev.append(Event(32768, "pdsr 48000", [], ["velquist~ new sample rate: 48000"]))
    ev.append(Event(34816, "bang", [], bang_lines(48000, 128)))
    rebuild(36864, "reset", ["create 48000 128"], [])

    inp = noise(frames, 4)
    got, want, _ = sound_case(opts, "rebuilds", frames, inp, ev)
    for start, kind in windows:
        for i in range(2 * start, 2 * (start + W)):
            if kind == "dry":
                check(bits(got[i:i + 1]) == bits(inp[i:i + 1]),
                      "rebuilds: at sample %d after a rebuild the output is %r, not the dry input %r"
                      % (i // 2, got[i], inp[i]))
            else:
                check(got[i] == 0.0, "rebuilds: at sample %d (wet 1 after a rebuild) the output is %r, not 0"
                      % (i // 2, got[i]))
    # Not vacuous: had "pdsr 44100" rebuilt the kernel, the output would differ.
    ops = kernel_schedule(ev)
    ops.insert(next(i for i, op in enumerate(ops) if op[0] > 10240), (10240, "create 44100 64"))
    alt = kivrun(opts.kivrun, os.path.join(opts.work, "rebuilds"), "alt", os.path.join(opts.work, "rebuilds", "in.wav"),
                 ops, 64)
    check(bits(alt[2 * 10240:2 * 12288]) != bits(got[2 * 10240:2 * 12288]),
          "rebuilds: a rebuild at 10240 would not change the output, so the test proves nothing")


def case_extremes(opts):
    """Rates and block sizes no Pd runs at, with DSP on: no crash, the console
    lines, and after going back the object works as a new one."""
    frames = 8192
    ev = sets(0, **PARAMS_A)
    # (selector, message argument, what the console shows); "$1" is a NaN.
    odd = [("pdsr", "0", "0"), ("pdsr", "-44100", "-44100"), ("pdbs", "0", "0"), ("pdbs", "-64", "-64"),
           ("pdbs", "1e+30", "1e+30"), ("pdbs", "1e+39", "inf"), ("pdbs", "$1", "nan"), ("pdbs", "-1e+39", "-inf"),
           ("pdsr", "$1", "nan"), ("pdsr", "-1e+39", "-inf"), ("pdsr", "4e+07", "4e+07"),
           ("pdsr", "1e+39", "inf"), ("pdsr", "1.5", "1.5"), ("pdbs", "64", "64")]
    t = 1024
    for sel, val, shown in odd:
        kind = "sample rate" if sel == "pdsr" else "block size"
        ev.append(Event(t, "%s %s" % (sel, val), [], ["velquist~ new %s: %s" % (kind, shown)], nan=val == "$1"))
        ev.extend(sets(t, wet=0.5, bandwidth=0.9, decay=0.9))
        t += 256
    ev.append(Event(t, "pdsr 44100", ["create 44100 64"], ["velquist~ new sample rate: 44100"]))
    ev.extend(sets(t + 512, **PARAMS_A))
    # The kernel run directly covers only what follows the return to 44100.
    inp = noise(frames, 5)
    work = fresh_folder(os.path.join(opts.work, "extremes"))
    write_wav(os.path.join(work, "in.wav"), inp)
    patch = os.path.join(work, "extremes.pd")
    sound_patch(patch, frames, ev)
    r = pd_run(opts, patch)
    r.expect_exit()
    lines = r.lines()
    want = [l for e in ev for l in e.console]
    # The kernel reports delay lines it cannot size; those lines may come between.
    # The sign printed for a NaN is the platform's.
    own = [l.replace("-nan", "nan") for l in lines if l.startswith("velquist~")]
    compare_lines(own, want, "console of extremes")
    extra = set(l for l in lines if not l.startswith("velquist~"))
    check(extra <= {"delay memory size error", "allocating [data]: out of memory"},
          "extremes: unexpected console lines %r" % sorted(extra))
    got = read_stereo(os.path.join(work, "out.wav"))
    expect_in_range(work, "extremes")
    tail = array.array("f", inp[2 * t:])
    write_wav(os.path.join(work, "tail.wav"), tail)
    ops = [(0, "create 44100 64")] + [(e.at - t, k) for e in ev if e.at > t for k in e.kernel]
    kw = kivrun(opts.kivrun, work, "tail", os.path.join(work, "tail.wav"), ops, 64)
    compare_signals(got[2 * t:], kw, "extremes after pdsr 44100")
    print("extremes: console as expected; output after the return equals a new kernel's")


def case_float_inlets(opts):
    """A float into an inlet with no signal connected becomes a constant
    input signal, on the left (the class's main-signal member) as on the
    right, from the next block on; the float lands in no other field (the
    report shows the rate and block size unchanged). A new box passes its
    inputs through limited to [-1, 1], infinite and NaN samples as +1."""
    inf, nan = float("inf"), float("nan")
    passed = [((1.5, -3), (1, -1)), ((-inf, -3), (1, -1)), ((nan, -3), (1, -1)), ((0.5, inf), (0.5, 1))]
    ev = [Event(0, "1.5"), Event(0, "-3", inlet=1), Event(256, "-1e+39"), Event(512, "$1", nan=True),
          Event(768, "0.5"), Event(768, "1e+39", inlet=1)]
    start, change, frames = 1024, 8192, 16384
    ev += [Event(start, "reset", ["reset"]), Event(start, "0.25"), Event(start, "-0.5", inlet=1),
           Event(start, "bang", console=bang_lines(44100, 64))]
    ev += sets(start, **PARAMS_A)
    ev += [Event(change, "0.75"), Event(change, "-0.125", inlet=1)]
    inp = array.array("f")
    for (left, right), _ in passed:
        inp.extend([left, right] * 256)
    inp.extend([0.25, -0.5] * (change - start) + [0.75, -0.125] * (frames - change))
    got, _, _ = sound_case(opts, "float_inlets", frames, inp, ev, play=False)
    for k, (_, want) in enumerate(passed):
        check(list(got[512 * k:512 * (k + 1)]) == list(want) * 256,
              "float_inlets: a new box gave %r for the inputs %r, want %r" % (tuple(got[512 * k:512 * k + 2]),
                                                                             passed[k][0], want))


# ---------------------------------------------------------------- console case

def case_console(opts):
    patch = os.path.join(HERE, "patches", "console.pd")
    work = fresh_folder(os.path.join(opts.work, "console"))
    r = pd_run(opts, patch, cwd=work)
    r.expect_exit()
    with open(os.path.join(HERE, "expected", "console.txt")) as f:
        want = f.read().splitlines()
    compare_lines(r.err.splitlines(), want, "console")
    check(r.out.strip() == "", "console: unexpected standard output %r" % r.out)
    print("console: %d lines as expected" % len(want))


# ---------------------------------------------------------------- stress

def stress_patch(path, instances, cycles, period=8192, blocks=()):
    """Cycles of, all while DSP runs: make the instances (each in its own
    subpatch, fed by noise~, told by [r vq]), delete every other one, switch
    DSP off and on, rebuild the rest with pdsr and pdbs, delete all. With
    blocks, the subpatches take those block lengths in turn ([block~], told
    by [r vqblock]); before DSP goes off and on they all take one longer
    than any, then before the rebuilds the shortest."""
    b = Batch(cycles * period)
    b.sub(Canvas("sub"))
    for k in range(cycles):
        base = k * period
        make = []
        for i in range(1, instances + 1):
            v = "pd-v%d" % i
            make += ["pd-sub obj 10 %d pd v%d" % (10 + 20 * i, i),
                     v + " obj 10 10 noise~", v + " obj 10 40 r vq", v + " obj 10 70 velquist~",
                     v + " obj 10 100 *~", v + " connect 0 0 2 0", v + " connect 0 0 2 1",
                     v + " connect 1 0 2 0", v + " connect 2 0 3 0", v + " connect 2 1 3 1"]
            if blocks:
                make += [v + " obj 10 130 r vqblock", v + " obj 10 160 block~ %d" % blocks[i % len(blocks)],
                         v + " connect 4 0 5 0"]
        make += ["vq bandwidth 0.9", "vq decay 0.9", "vq wet 0.7", "vq diff 0.5", "vq damp 0.3", "vq predelay 200"]
        b.send(base + 64, *make)
        b.send(base + 2048, *["pd-v%d clear" % i for i in range(1, instances + 1, 2)])
        if blocks:
            b.send(base + 2560, "vqblock set %d" % (2 * max(blocks)))
        b.send(base + 3072, "pd dsp 0", "pd dsp 1")
        b.send(base + 4096, *(["vqblock set %d" % min(blocks)] if blocks else []), "pd dsp 0")
        b.send(base + 4096 + 128, "pd dsp 1", "vq pdsr 48000", "vq pdbs 32", "vq reset", "vq wet 1")
        b.send(base + 6144, "pd-sub clear")
    b.write(path)


def stress_run(opts, name, instances, cycles, prefix=(), timeout=60):
    work = fresh_folder(os.path.join(opts.work, name))
    patch = os.path.join(work, name + ".pd")
    stress_patch(patch, instances, cycles)
    r = pd_run(opts, patch, timeout=timeout, prefix=prefix)
    r.expect_exit()
    # Every other instance is deleted before the rebuild messages.
    want = (["velquist~ new sample rate: 48000"] * (instances // 2)
            + ["velquist~ new block size: 32"] * (instances // 2)) * cycles
    compare_lines(r.err.splitlines(), want, "console of %s" % name)
    return r.maxrss


def case_stress(opts):
    rss_few = stress_run(opts, "stress2", 50, 2)
    rss_many = stress_run(opts, "stress10", 50, 10)
    grow = rss_many - rss_few
    print("stress: 50 instances, peak RSS %d KiB after 2 cycles, %d KiB after 10" % (rss_few, rss_many))
    # One cycle holds about 45 MiB of delay memory; leaking it, or anything
    # per instance of that order, would show many times over.
    check(grow < 16 * 1024, "stress: peak memory grew by %d KiB from 2 to 10 cycles" % grow)


def case_valgrind(opts):
    """The stress patch, small, under memcheck. Pd has reports of its own; only
    those with a frame in the object's shared object count."""
    check(shutil.which("valgrind") is not None, "valgrind is not installed")
    xml = os.path.join(opts.work, "valgrind", "valgrind.xml")
    stress_run(opts, "valgrind", 6, 2, prefix=valgrind_prefix(xml), timeout=180)
    ours, total = valgrind_reports(xml, ["velquist~.pd_linux"])
    check(not ours, "valgrind: %d report(s) through velquist~ (%s):\n%s" % (len(ours), xml, "\n----\n".join(ours[:3])))
    print("valgrind: %d report(s) in all, none through velquist~" % total)


# ---------------------------------------------------------------- exports

def exported_names(map_path):
    """The names a version script exports."""
    text = open(map_path).read()
    return set(re.findall(r"^\s*(\w+);", text.split("local:")[0].split("global:")[1], re.M))


ALLOWED_EXPORTS = exported_names(os.path.join(HERE, "..", "..", "host", "exports.map"))


def dynamic_symbols(obj):
    """(name, type, bind, ndx) of the dynamic symbol table."""
    r = subprocess.run(["readelf", "--dyn-syms", "-W", obj], capture_output=True, text=True, check=True)
    syms = []
    for line in r.stdout.splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            syms.append((f[7].split("@")[0], f[3], f[4], f[6]))
    return syms


def case_exports(opts):
    obj = os.path.join(opts.objdir, "velquist~.pd_linux")
    syms = dynamic_symbols(obj)
    defined = {n: t for n, t, b, ndx in syms if ndx != "UND" and n and b in ("GLOBAL", "WEAK", "UNIQUE")}
    undefined = {n for n, t, b, ndx in syms if ndx == "UND" and n}
    extra = sorted(set(defined) - ALLOWED_EXPORTS)
    check(not extra, "exports: unexpected exported symbols %r" % extra)
    check("velquist_tilde_setup" in defined, "exports: velquist_tilde_setup is not exported")
    notfunc = sorted(n for n, t in defined.items() if t != "FUNC")
    check(not notfunc, "exports: exported non-functions %r" % notfunc)
    # Nothing C++ or from the JSON code may come from outside either: with it,
    # the object would use whatever another loaded external defines.
    foreign = sorted(n for n in undefined if n.startswith(("_Z", "json_", "kivlib_", "sysmem_")))
    check(not foreign, "exports: the object imports %r" % foreign)
    # Its own calls must bind to its own definitions, so that two externals
    # built from this code never call into each other.
    dyn = subprocess.run(["readelf", "-d", obj], capture_output=True, text=True, check=True).stdout
    symbolic = re.search(r"\(SYMBOLIC\)|\(FLAGS\)\s+.*SYMBOLIC", dyn) is not None
    rel = subprocess.run(["readelf", "-rW", obj], capture_output=True, text=True, check=True).stdout
    through = sorted({m for m in re.findall(r"\b(kivlib_\w+|velquist_tilde_setup)\b", rel)})
    check(not through, "exports: relocations resolve %r at load time, not to the object's own code" % through)
    check(symbolic, "exports: the object is not linked with symbolic binding")
    print("exports: %d symbols, all allowed; no relocation through them; SYMBOLIC" % len(defined))


CASES = {
    "console": case_console,
    "impulse": case_impulse,
    "noise": case_noise,
    "block128": case_block128,
    "block16": case_block16,
    "rebuilds": case_rebuilds,
    "extremes": case_extremes,
    "float_inlets": case_float_inlets,
    "stress": case_stress,
    "valgrind": case_valgrind,
    "exports": case_exports,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdir", required=True, help="directory of velquist~.pd_linux")
    ap.add_argument("--pd", default=shutil.which("pd") or "pd")
    ap.add_argument("--kivrun")
    ap.add_argument("--work", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    opts = ap.parse_args()
    opts.objdir = os.path.abspath(opts.objdir)
    opts.work = os.path.abspath(opts.work)
    os.makedirs(opts.work, exist_ok=True)
    try:
        CASES[opts.case](opts)
    except Failure as e:
        print("FAIL %s: %s" % (opts.case, e))
        return 1
    print("PASS %s" % opts.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())