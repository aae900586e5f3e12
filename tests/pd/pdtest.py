#!/usr/bin/env python3
"""Runs velquist~ inside Pd in batch mode and checks what it does.

  pdtest.py --objdir DIR [--pd PD] --kivrun TOOL --work DIR CASE

CASE is one of the names in CASES below. Console cases run a patch from
patches/ and compare Pd's standard error with expected/<case>.txt line for
line. Sound cases build a patch here, feed a generated input through the
object and compare the recorded outputs, sample for sample, with the kernel
run directly on the same input and schedule (kivrun).
"""

import argparse
import array
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SR = 44100
TABWRITE_SMALLEST = 2.0 ** -63


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---------------------------------------------------------------- running Pd

def run_pd(opts, patch, timeout=30, prefix=(), workdir=None):
    """Runs Pd in batch mode on the patch; returns (rc, stdout, stderr, maxrss KiB)."""
    cmd = list(prefix) + [opts.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr",
                          "-path", opts.objdir, "-open", patch]
    with open(os.path.join(workdir or os.path.dirname(patch), "pd.out"), "w+b") as out, \
         open(os.path.join(workdir or os.path.dirname(patch), "pd.err"), "w+b") as err:
        proc = subprocess.Popen(cmd, stdout=out, stderr=err, cwd=workdir or os.path.dirname(patch),
                                start_new_session=True)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.killpg(proc.pid, signal.SIGKILL)
                os.wait4(proc.pid, 0)
                raise Failure("Pd did not finish within %d s: %s" % (timeout, " ".join(cmd)))
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (proc.returncode, out.read().decode(errors="replace"),
                err.read().decode(errors="replace"), usage.ru_maxrss)


PD_OWN = re.compile(r"^out\.wav: biggest amplitude = ")


def object_lines(err):
    """Standard error without the lines Pd itself prints about the recording."""
    return [l for l in err.splitlines() if not PD_OWN.match(l)]


def expect_clean_exit(rc, err):
    check(rc == 0, "Pd exited with status %d; stderr:\n%s" % (rc, err[-3000:]))


def compare_lines(got, want, what):
    if got == want:
        return
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "<missing>"
        w = want[i] if i < len(want) else "<missing>"
        if g != w:
            raise Failure("%s differs at line %d:\n  got:  %r\n  want: %r\n(got %d lines, want %d)"
                          % (what, i + 1, g, w, len(got), len(want)))


# ---------------------------------------------------------------- patches

def esc(text):
    """Pd file escaping of a box text: commas, semicolons and dollars."""
    return text.replace("$", "\\$").replace(",", " \\,").replace(";", " \\;")


class Canvas:
    """A Pd canvas built box by box; box indices count from 0 in creation order."""

    def __init__(self, name=None):
        self.name = name
        self.lines = []
        self.count = 0

    def _add(self, line):
        self.lines.append(line)
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self._add("#X obj 10 %d %s;" % (10 + 20 * self.count, esc(text)))

    def msg(self, text):
        return self._add("#X msg 10 %d %s;" % (10 + 20 * self.count, esc(text)))

    def sub(self, canvas):
        body = ["#N canvas 0 0 450 300 %s 0;" % canvas.name] + canvas.text_lines()
        index = self._add("\n".join(body) + "\n#X restore 200 %d pd %s;" % (10 + 20 * self.count, canvas.name))
        return index

    def connect(self, a, outlet, b, inlet):
        self.lines.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text_lines(self):
        boxes = [l for l in self.lines if not l.startswith("#X connect")]
        wires = [l for l in self.lines if l.startswith("#X connect")]
        return boxes + wires


def write_patch(path, canvas):
    with open(path, "w") as f:
        f.write("#N canvas 0 0 600 400 12;\n" + "\n".join(canvas.text_lines()) + "\n")


def messages(*msgs):
    """One message box text sending msgs in order to the box it is wired to."""
    return ", ".join(msgs)


def remote(*msgs):
    """A message box text sending each 'receiver message' through ';'."""
    return "".join("; " + m + " " for m in msgs).rstrip()


# ---------------------------------------------------------------- sound files

def lcg_noise(frames, seed, amplitude=0.5):
    """Deterministic noise on two channels, values on a 2^-24 grid (exact floats)."""
    x = seed & 0xFFFFFFFF
    out = array.array("f")
    for _ in range(frames * 2):
        x = (1664525 * x + 1013904223) & 0xFFFFFFFF
        out.append(((x >> 8) / 16777216.0 - 0.5) * 2.0 * amplitude)
    return out


def write_wav(path, interleaved, channels=2, rate=SR):
    data = interleaved.tobytes() if sys.byteorder == "little" else _swapped(interleaved)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def _swapped(a):
    b = array.array("f", a)
    b.byteswap()
    return b.tobytes()


def read_wav(path):
    """(channels, interleaved float array) of a 32-bit float WAV as Pd writes it."""
    with open(path, "rb") as f:
        raw = f.read()
    check(raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", "%s is not a WAV file" % path)
    pos, fmt = 12, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            tag_, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag_ == 0xFFFE:
                tag_ = struct.unpack("<H", body[24:26])[0]
            fmt = (tag_, channels, bits)
        elif tag == b"data":
            check(fmt is not None and fmt[0] == 3 and fmt[2] == 32, "%s: not 32-bit float: %r" % (path, fmt))
            a = array.array("f")
            a.frombytes(body[:len(body) // 4 * 4])
            if sys.byteorder != "little":
                a.byteswap()
            return fmt[1], a
        pos += 8 + size + (size & 1)
    raise Failure("%s has no data chunk" % path)


def read_raw(path):
    a = array.array("f")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def bits(a):
    return array.array("I", a.tobytes())


def compare_signals(got, want, what, allow_tiny):
    """Bit-exact comparison of interleaved stereo. With allow_tiny, a sample
    that Pd recorded as 0 where the kernel's value is below 2^-63 in magnitude
    is accepted: tabwrite~ records such values (and subnormals, which Pd's
    flush-to-zero also removes) as 0. Returns the number of samples accepted
    that way."""
    check(len(got) == len(want), "%s: %d samples recorded, %d expected" % (what, len(got), len(want)))
    gb, wb = bits(got), bits(want)
    if gb == wb:
        return 0
    allowed = 0
    for i in range(len(gb)):
        if gb[i] == wb[i]:
            continue
        if allow_tiny and got[i] == 0.0 and abs(want[i]) < TABWRITE_SMALLEST:
            allowed += 1
            continue
        raise Failure("%s: out%d differs at sample %d: Pd %r (0x%08x), kernel %r (0x%08x)"
                      % (what, i % 2 + 1, i // 2, got[i], gb[i], want[i], wb[i]))
    return allowed


# ---------------------------------------------------------------- sound cases

class Event:
    """A message sent to the object at a sample time, what the kernel is
    expected to do on it (kivrun schedule operations), and the console lines
    it prints."""

    def __init__(self, at, pd, kernel=(), console=(), nan=False):
        self.at, self.pd, self.kernel, self.console = at, pd, list(kernel), list(console)
        self.nan = nan  # send pd with $1 a NaN, made by [expr] from 1e+39 (inf)


def sets(at, **params):
    """Parameter messages and their kernel operations, in keyword order."""
    return [Event(at, "%s %s" % (k, v), ["set %s %s" % (k, v)]) for k, v in params.items()]


def sound_patch(path, frames, events, block=None):
    """Input in.wav -> tabplay~ -> velquist~ -> tabwrite~ -> out.wav, with the
    events sent at their sample times by [delay N 1 samp]. With block, all of it
    runs inside a subpatch reblocked by [block~ block]."""
    c = Canvas("sub" if block else None)
    if block:
        c.obj("block~ %d" % block)
    lb = c.obj("loadbang")
    tr = c.obj("t b b b")
    sf = c.obj("soundfiler")
    rd = c.msg("read -resize in.wav inL inR")
    dsp = c.msg(remote("pd dsp 1"))
    for name, size in (("inL", ""), ("inR", ""), ("outL", frames), ("outR", frames)):
        c.obj(("table %s %s" % (name, size)).strip())
    pl, pr = c.obj("tabplay~ inL"), c.obj("tabplay~ inR")
    vq = c.obj("velquist~")
    wl, wr = c.obj("tabwrite~ outL"), c.obj("tabwrite~ outR")
    c.connect(lb, 0, tr, 0)
    c.connect(tr, 2, rd, 0)
    c.connect(rd, 0, sf, 0)
    c.connect(tr, 1, dsp, 0)
    for box in (pl, pr, wl, wr):
        c.connect(tr, 0, box, 0)
    c.connect(pl, 0, vq, 0)
    c.connect(pr, 0, vq, 1)
    c.connect(vq, 0, wl, 0)
    c.connect(vq, 1, wr, 0)
    times = sorted(set(e.at for e in events))
    for t in times:
        # Consecutive plain messages share a box; a NaN message gets a chain
        # of its own, and a trigger keeps the order.
        groups = []
        for e in (e for e in events if e.at == t):
            if e.nan or not groups or groups[-1][0]:
                groups.append((e.nan, [e.pd]))
            else:
                groups[-1][1].append(e.pd)
        heads = []
        for nan, texts in groups:
            m = c.msg(messages(*texts))
            c.connect(m, 0, vq, 0)
            if nan:
                inf = c.msg("1e+39")
                ex = c.obj("expr $f1 - $f1")
                c.connect(inf, 0, ex, 0)
                c.connect(ex, 0, m, 0)
                heads.append(inf)
            else:
                heads.append(m)
        order = c.obj("t" + " b" * len(heads))
        for i, h in enumerate(heads):
            c.connect(order, len(heads) - 1 - i, h, 0)
        if t == 0:
            c.connect(tr, 0, order, 0)
        else:
            d = c.obj("delay %d 1 samp" % t)
            c.connect(tr, 0, d, 0)
            c.connect(d, 0, order, 0)
    end = c.obj("delay %d 1 samp" % frames)
    et = c.obj("t b b")
    wm = c.msg("write -bytes 4 out.wav outL outR")
    qm = c.msg(remote("pd quit"))
    c.connect(tr, 0, end, 0)
    c.connect(end, 0, et, 0)
    c.connect(et, 1, wm, 0)
    c.connect(wm, 0, sf, 0)
    c.connect(et, 0, qm, 0)
    if block:
        top = Canvas()
        top.sub(c)
        c = top
    write_patch(path, c)


def run_kernel(opts, work, name, wav, kernel_ops, block):
    sched = os.path.join(work, name + ".sched")
    with open(sched, "w") as f:
        f.write("".join("%d %s\n" % op for op in kernel_ops))
    out = os.path.join(work, name + ".raw")
    r = subprocess.run([opts.kivrun, wav, sched, out, str(block)], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, "kivrun failed (%d): %s" % (r.returncode, r.stderr))
    return read_raw(out)


def kernel_schedule(events, bs=64):
    ops = [(0, "create %d %d" % (SR, bs))]
    for e in sorted(events, key=lambda e: e.at):
        ops += [(e.at, k) for k in e.kernel]
    return ops


def sound_case(opts, name, frames, inp, events, sub_block=None, allow_tiny=False):
    """Runs the patch, checks console and exit, compares the recording with the
    kernel; returns (recorded, expected, input) as interleaved arrays."""
    work = os.path.join(opts.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    write_wav(os.path.join(work, "in.wav"), inp)
    patch = os.path.join(work, name + ".pd")
    sound_patch(patch, frames, events, block=sub_block)
    rc, _, err, _ = run_pd(opts, patch)
    expect_clean_exit(rc, err)
    want_console = [l for e in sorted(events, key=lambda e: e.at) for l in e.console]
    compare_lines(object_lines(err), want_console, "console of %s" % name)
    channels, got = read_wav(os.path.join(work, "out.wav"))
    check(channels == 2, "out.wav has %d channels" % channels)
    want = run_kernel(opts, work, "kernel", os.path.join(work, "in.wav"), kernel_schedule(events), sub_block or 64)
    allowed = compare_signals(got, want, name, allow_tiny)
    print("%s: %d samples per channel equal to the kernel's%s" %
          (name, frames, " (%d samples below 2^-63 recorded as 0)" % allowed if allowed else ""))
    return got, want, inp


def case_impulse(opts):
    frames = 2048
    inp = array.array("f", [0.0] * (frames * 2))
    inp[0] = 0.5
    events = sets(0, bandwidth=0.9, wet=1)
    # The tail rings down by -0.9 a sample; from sample 1316 on it is below
    # what tabwrite~ records (2^-63), later subnormal.
    got, _, _ = sound_case(opts, "impulse", frames, inp, events, allow_tiny=True)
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
    sound_case(opts, "noise", frames, lcg_noise(frames, 1), noise_events())


def case_block128(opts):
    frames = 32768
    ev = noise_events()
    # 4160 is no multiple of 128: the message arrives between two of the
    # subpatch's blocks, and the kernel sees it from sample 4224 on.
    ev += [Event(4160, "wet 0.3", ["set wet 0.3"])]
    sound_case(opts, "block128", frames, lcg_noise(frames, 2), ev, sub_block=128)


def case_block16(opts):
    frames = 32768
    sound_case(opts, "block16", frames, lcg_noise(frames, 3), noise_events(), sub_block=16)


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

    inp = lcg_noise(frames, 4)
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
    alt = run_kernel(opts, os.path.join(opts.work, "rebuilds"), "alt", os.path.join(opts.work, "rebuilds", "in.wav"),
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
    inp = lcg_noise(frames, 5)
    work = os.path.join(opts.work, "extremes")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    write_wav(os.path.join(work, "in.wav"), inp)
    patch = os.path.join(work, "extremes.pd")
    sound_patch(patch, frames, ev)
    rc, out, err, _ = run_pd(opts, patch)
    expect_clean_exit(rc, err)
    lines = object_lines(err)
    want = [l for e in ev for l in e.console]
    # The kernel reports delay lines it cannot size; those lines may come between.
    # The sign printed for a NaN is the platform's.
    own = [l.replace("-nan", "nan") for l in lines if l.startswith("velquist~")]
    compare_lines(own, want, "console of extremes")
    extra = set(l for l in lines if not l.startswith("velquist~"))
    check(extra <= {"delay memory size error", "allocating [data]: out of memory"},
          "extremes: unexpected console lines %r" % sorted(extra))
    _, got = read_wav(os.path.join(work, "out.wav"))
    check(all(-1.0 <= v <= 1.0 for v in got), "extremes: an output sample outside [-1, 1]")
    tail = array.array("f", inp[2 * t:])
    write_wav(os.path.join(work, "tail.wav"), tail)
    ops = [(0, "create 44100 64")] + [(e.at - t, k) for e in ev if e.at > t for k in e.kernel]
    kw = run_kernel(opts, work, "tail", os.path.join(work, "tail.wav"), ops, 64)
    compare_signals(got[2 * t:], kw, "extremes after pdsr 44100", False)
    print("extremes: console as expected; output after the return equals a new kernel's")


# ---------------------------------------------------------------- console case

def case_console(opts):
    patch = os.path.join(HERE, "patches", "console.pd")
    work = os.path.join(opts.work, "console")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rc, out, err, _ = run_pd(opts, patch, workdir=work)
    expect_clean_exit(rc, err)
    with open(os.path.join(HERE, "expected", "console.txt")) as f:
        want = f.read().splitlines()
    compare_lines(err.splitlines(), want, "console")
    check(out.strip() == "", "console: unexpected standard output %r" % out)
    print("console: %d lines as expected" % len(want))


# ---------------------------------------------------------------- stress

def stress_patch(path, instances, cycles, period=8192):
    """Cycles of, all while DSP runs: make the instances (each in its own
    subpatch, fed by noise~, told by [r vq]), delete every other one, switch
    DSP off and on, rebuild the rest with pdsr and pdbs, delete all."""
    c = Canvas()
    c.sub(Canvas("sub"))
    lb = c.obj("loadbang")
    tr = c.obj("t b b")
    dsp = c.msg(remote("pd dsp 1"))
    c.connect(lb, 0, tr, 0)
    c.connect(tr, 1, dsp, 0)

    def at(t, text):
        m = c.msg(text)
        d = c.obj("delay %d 1 samp" % t)
        c.connect(tr, 0, d, 0)
        c.connect(d, 0, m, 0)

    for k in range(cycles):
        base = k * period
        make = []
        for i in range(1, instances + 1):
            v = "pd-v%d" % i
            make += ["pd-sub obj 10 %d pd v%d" % (10 + 20 * i, i),
                     v + " obj 10 10 noise~", v + " obj 10 40 r vq", v + " obj 10 70 velquist~",
                     v + " obj 10 100 *~", v + " connect 0 0 2 0", v + " connect 0 0 2 1",
                     v + " connect 1 0 2 0", v + " connect 2 0 3 0", v + " connect 2 1 3 1"]
        make += ["vq bandwidth 0.9", "vq decay 0.9", "vq wet 0.7", "vq diff 0.5", "vq damp 0.3", "vq predelay 200"]
        at(base + 64, remote(*make))
        at(base + 2048, remote(*["pd-v%d clear" % i for i in range(1, instances + 1, 2)]))
        at(base + 3072, remote("pd dsp 0", "pd dsp 1"))
        at(base + 4096, remote("pd dsp 0"))
        at(base + 4096 + 128, remote("pd dsp 1", "vq pdsr 48000", "vq pdbs 32", "vq reset", "vq wet 1"))
        at(base + 6144, remote("pd-sub clear"))
    at(cycles * period, remote("pd quit"))
    write_patch(path, c)


def stress_run(opts, name, instances, cycles, prefix=(), timeout=60):
    work = os.path.join(opts.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    patch = os.path.join(work, name + ".pd")
    stress_patch(patch, instances, cycles)
    rc, out, err, rss = run_pd(opts, patch, timeout=timeout, prefix=prefix)
    expect_clean_exit(rc, err)
    lines = err.splitlines()
    # Every other instance is deleted before the rebuild messages.
    want = (["velquist~ new sample rate: 48000"] * (instances // 2)
            + ["velquist~ new block size: 32"] * (instances // 2)) * cycles
    compare_lines(lines, want, "console of %s" % name)
    return rss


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
    vg = shutil.which("valgrind")
    check(vg is not None, "valgrind is not installed")
    work = os.path.join(opts.work, "valgrind")
    xml = os.path.join(work, "valgrind.xml")
    prefix = [vg, "--leak-check=full", "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
              "--num-callers=50", "--xml=yes", "--xml-file=" + xml]
    stress_run(opts, "valgrind", 6, 2, prefix=prefix, timeout=180)
    root = ET.parse(xml).getroot()
    errors = root.findall("error")
    ours = []
    for e in errors:
        objs = [f.findtext("obj", "") for f in e.iter("frame")]
        if any(o.endswith("velquist~.pd_linux") for o in objs):
            ours.append(e)
    check(any(s.findtext("state") == "FINISHED" for s in root.findall("status")),
          "valgrind: the log %s is incomplete" % xml)

    def describe(e):
        what = e.findtext("kind", "") + ": " + (e.findtext("xwhat/text") or e.findtext("what") or "")
        frames = ["  %s (%s:%s)" % (f.findtext("fn", "?"), f.findtext("file", f.findtext("obj", "?")),
                                    f.findtext("line", "")) for f in e.iter("frame")]
        return "\n".join([what] + frames[:12])

    check(not ours, "valgrind: %d report(s) through velquist~ (%s):\n%s"
          % (len(ours), xml, "\n----\n".join(describe(e) for e in ours[:3])))
    print("valgrind: %d report(s) in all, none through velquist~" % len(errors))


# ---------------------------------------------------------------- exports

ALLOWED_EXPORTS = {
    "velquist_tilde_setup",
    "kivlib_obtain_reference_from_string", "kivlib_obtain_data_from_reference", "kivlib_data_getinfo",
    "kivlib_data_getcursor", "kivlib_data_setcursor", "kivlib_data_release", "kivlib_data_resize",
    "kivlib_data_setbuffer", "kivlib_reset_complete", "kivlib_obtain_buffer_from_reference",
    "kivlib_buffer_edit_begin", "kivlib_buffer_edit_end", "kivlib_buffer_getinfo", "kivlib_reference_getname",
    "kivlib_buffer_dirty", "kivlib_buffer_perform_begin", "kivlib_buffer_perform_end",
    "kivlib_getstatesize", "kivlib_getstate", "kivlib_setstate",
}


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
