"""Pd in batch mode: patches built box by box, runs of Pd, 32-bit float WAV files.

Everything that runs Pd in batch mode goes through here: the tests that run
velquist~ inside Pd (on this machine and, under qemu-user and wine, on the
other platforms), the demo, figures and bench scripts. They build their
patches with Canvas and Batch, start Pd with run() and read and write sound
with read_wav() and write_wav(); kivrun() runs the kernel outside Pd, on
the same input, for the tests to compare with.

A Batch patch runs itself: on load it reads its input files into arrays,
switches DSP on and starts; from then on [delay N 1 samp] fires exactly at
sample N. It records signals with tabwrite~ into arrays and, at its last
sample, writes them with soundfiler and quits Pd. Batch mode runs it as fast
as the CPU allows, and what it records does not depend on that speed.

tabwrite~ stores a value whose exponent lies outside (-64, 64) as 0: below
2^-63 in magnitude, from 2^65 up, infinities and NaN (Pd's PD_BIGORSMALL).
Double-precision Pd (Pd64) does so outside (-512, 512), which among floats
leaves only infinities and NaN. recorded() gives the value a sample takes
in the array.
"""

import array
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET

SR = 44100


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def fresh_folder(path):
    """path as an empty folder, whatever an earlier run left there."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---------------------------------------------------------------- patches

def esc(text):
    """Pd file escaping of a box text: dollars, commas and semicolons."""
    return text.replace("$", "\\$").replace(",", " \\,").replace(";", " \\;")


def remote(*msgs):
    """A message box text sending each 'receiver message' through ';'."""
    return "".join("; " + m + " " for m in msgs).rstrip()


class Canvas:
    """A Pd canvas built box by box; boxes are numbered from 0 in the order
    they are made, and connections name those numbers."""

    COLUMN = 60  # boxes per column, so that a patch opened in the GUI stays legible

    def __init__(self, name=None):
        self.name = name
        self.boxes = []
        self.wires = []

    def _box(self, kind, text):
        n = len(self.boxes)
        x, y = 10 + 250 * (n // self.COLUMN), 10 + 25 * (n % self.COLUMN)
        self.boxes.append("#X %s %d %d %s;" % (kind, x, y, text.strip()))
        return n

    def obj(self, text):
        return self._box("obj", esc(text))

    def msg(self, text):
        return self._box("msg", esc(text))

    def comment(self, text):
        return self._box("text", esc(text))

    def sub(self, canvas):
        """Places canvas as the subpatch [pd NAME]."""
        n = self._box("restore", "pd " + canvas.name)
        self.boxes[n] = "\n".join(["#N canvas 0 0 600 400 %s 0;" % canvas.name] + canvas.lines() + [self.boxes[n]])
        return n

    def nan(self, box):
        """A message box that, banged, sends NaN into box, whose text takes
        it as $1: Pd of either float size reads 1e+309 as inf, and inf - inf
        is NaN."""
        head = self.msg("1e+309")
        self.chain(head, self.obj("expr $f1 - $f1"), box)
        return head

    def connect(self, a, outlet, b, inlet):
        self.wires.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def chain(self, *boxes):
        """Connects outlet 0 of each box to inlet 0 of the next; returns the last."""
        for a, b in zip(boxes, boxes[1:]):
            self.connect(a, 0, b, 0)
        return boxes[-1]

    def lines(self):
        return self.boxes + self.wires

    def write(self, path):
        with open(path, "w") as f:
            f.write("\n".join(["#N canvas 0 0 1000 700 12;"] + self.lines()) + "\n")


class Batch(Canvas):
    """A patch of `frames` samples that runs itself in batch mode (see the
    module's description). With block, all of it runs inside a subpatch
    reblocked by [block~ block]. File names are relative to the patch."""

    def __init__(self, frames, block=None):
        super().__init__("batch" if block else None)
        self.frames = frames
        self.block = block
        if block:
            self.obj("block~ %d" % block)
        self._start = self.obj("t b b b")
        self.connect(self.obj("loadbang"), 0, self._start, 0)
        self.connect(self._start, 1, self.msg(remote("pd dsp 1")), 0)
        self._soundfiler = self.obj("soundfiler")
        self._events = {}
        self._writes = []
        self._arrays = 0

    def _array(self, size=None):
        name = "a%d" % self._arrays
        self._arrays += 1
        self.obj("table %s%s" % (name, "" if size is None else " %d" % size))
        return name

    def play(self, path, channels=2):
        """The channels of a sound file, played from sample 0 by tabplay~;
        returns the tabplay~ boxes."""
        names = [self._array() for _ in range(channels)]
        read = self.msg("read -resize %s %s" % (path, " ".join(names)))
        self.connect(self._start, 2, read, 0)
        self.connect(read, 0, self._soundfiler, 0)
        players = [self.obj("tabplay~ " + n) for n in names]
        for p in players:
            self.connect(self._start, 0, p, 0)
        return players

    def impulse(self):
        """A unit impulse at sample 0; returns its box."""
        one, impulse = self.msg("1"), self.obj("rzero~ 1")
        self.chain(one, self.obj("sig~"), impulse)
        self.at(0, one)
        return impulse

    def record(self, path, *sources):
        """Records each (box, outlet) signal from sample 0 on into an array
        of `frames` samples; at the end the arrays become the channels of a
        32-bit float WAV file."""
        names = []
        for box, outlet in sources:
            names.append(self._array(self.frames))
            rec = self.obj("tabwrite~ " + names[-1])
            self.connect(box, outlet, rec, 0)
            self.connect(self._start, 0, rec, 0)
        self._writes.append(self.msg("write -bytes 4 %s %s" % (path, " ".join(names))))
        self.connect(self._writes[-1], 0, self._soundfiler, 0)

    def record_out_of_range(self, path, *sources):
        """Records, for each signal, 1 where a sample is NaN, infinite or
        outside [-1, 1] and 0 elsewhere: what tabwrite~ itself would store
        as 0 or as an ordinary value."""
        flags = []
        for box, outlet in sources:
            flags.append(self.obj("expr~ ($v1 != $v1) + (abs($v1) > 1)"))
            self.connect(box, outlet, flags[-1], 0)
        self.record(path, *[(f, 0) for f in flags])

    def at(self, sample, *boxes):
        """Bangs the boxes, in this order, at the sample (from 0 up to
        `frames`; messages at `frames` come before the files are written)."""
        check(0 <= sample <= self.frames, "event at sample %d outside 0..%d" % (sample, self.frames))
        # [delay] reads its time as a 32-bit float: every sample up to 2^24,
        # beyond that a coarser grid.
        check(array.array("f", [sample])[0] == sample, "event at sample %d: no 32-bit float" % sample)
        self._events.setdefault(sample, []).extend(boxes)

    def send(self, sample, *msgs):
        """Sends each 'receiver message' at the sample."""
        self.at(sample, self.msg(remote(*msgs)))

    def _schedule(self):
        self.at(self.frames, *self._writes, self.msg(remote("pd quit")))
        for sample in sorted(self._events):
            boxes = self._events[sample]
            order = self.obj("t" + " b" * len(boxes))
            for i, box in enumerate(boxes):
                self.connect(order, len(boxes) - 1 - i, box, 0)
            if sample == 0:
                self.connect(self._start, 0, order, 0)
            else:
                self.connect(self.chain(self._start, self.obj("delay %d 1 samp" % sample)), 0, order, 0)
        self._events = None

    def write(self, path):
        check(self._events is not None, "a Batch is written once")
        self._schedule()
        if self.block:
            top = Canvas()
            top.sub(self)
            top.write(path)
        else:
            super().write(path)


# ---------------------------------------------------------------- running Pd

class Run:
    """What one run of a program left: exit status, the two streams, peak
    memory (KiB)."""

    ERROR = re.compile(r"error|couldn't create|not found|bad arguments|failed", re.I)
    SOUNDFILER = re.compile(r"^\S+: biggest amplitude = ")

    def __init__(self, cmd, rc, out, err, maxrss):
        self.cmd, self.rc, self.out, self.err, self.maxrss = cmd, rc, out, err, maxrss

    def lines(self):
        """Standard error without soundfiler's report of each file it writes."""
        return [l for l in self.err.splitlines() if not self.SOUNDFILER.match(l)]

    def errors(self):
        return [l for l in (self.out + self.err).splitlines() if self.ERROR.search(l)]

    def expect_exit(self):
        check(self.rc == 0, "Pd exited with status %d: %s\nstderr:\n%s" % (self.rc, " ".join(self.cmd), self.err[-3000:]))

    def expect_clean(self):
        """Exit status 0 and no error line."""
        self.expect_exit()
        bad = self.errors()
        check(not bad, "Pd reported errors: %s\n%s" % (" ".join(self.cmd), "\n".join(bad[:20])))


class Host:
    """How this machine starts a program built for some platform: directly,
    or under a prefix (qemu-user, wine) with settings added to the
    environment. path() names a file of this machine as the program sees it
    (drive, for wine: Z: is /)."""

    def __init__(self, prefix=(), env=None, drive=None):
        self.prefix, self.env, self.drive = list(prefix), dict(env or {}), drive

    def path(self, p):
        p = os.path.abspath(p)
        return self.drive + p.replace("/", "\\") if self.drive else p

    def command(self, program, args=()):
        return self.prefix + [program] + list(args)

    def environ(self, env=None):
        """env (None: this process's) with the host's settings."""
        return dict(os.environ if env is None else env, **self.env) if self.env else env


NATIVE = Host()


class Pd:
    """A Pd program, the host that starts it and options of its own."""

    def __init__(self, program="pd", host=NATIVE, options=()):
        self.program, self.host, self.options = program, host, list(options)


def execute(cmd, cwd=None, env=None, timeout=120, logs=None, name="run"):
    """Runs cmd with standard input from /dev/null and its two streams into
    NAME.out and NAME.err in logs (by default cwd): emulators are not
    reliable on pipes. Kills it after timeout seconds, which fails."""
    cwd = cwd or os.getcwd()
    logs = logs or cwd
    with open(os.path.join(logs, name + ".out"), "w+b") as out, open(os.path.join(logs, name + ".err"), "w+b") as err:
        try:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd, env=env,
                                    start_new_session=True)
        except OSError as e:
            raise Failure("cannot start %s: %s" % (cmd[0], e))
        killed = []

        def kill():
            killed.append(True)
            os.killpg(proc.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        check(not killed, "%s did not finish within %d s: %s" % (name, timeout, " ".join(cmd)))
        out.seek(0)
        err.seek(0)
        return Run(cmd, proc.returncode, out.read().decode(errors="replace"),
                   err.read().decode(errors="replace"), usage.ru_maxrss)


def run(args, cwd=None, pd="pd", paths=(), rate=None, prefix=(), env=None, timeout=120, logs=None):
    """Runs Pd in batch mode with the arguments after its own options (a
    patch path alone means -open it, from the patch's folder). pd is a
    program or a Pd; prefix (valgrind, ...) goes before its host's, env (by
    default this process's) gets the host's settings. Standard output and
    error also go to pd.out and pd.err in logs (by default cwd)."""
    pd = pd if isinstance(pd, Pd) else Pd(pd)
    if isinstance(args, str):
        patch = os.path.abspath(args)
        cwd = cwd or os.path.dirname(patch)
        args = ["-open", pd.host.path(patch)]
    options = ["-nogui", "-noaudio", "-nomidi", "-batch", "-stderr"] + pd.options
    if rate:
        options += ["-r", str(rate)]
    for p in paths:
        options += ["-path", pd.host.path(p)]
    cmd = list(prefix) + pd.host.command(pd.program, options + list(args))
    return execute(cmd, cwd, pd.host.environ(env), timeout, logs, "pd")


# ---------------------------------------------------------------- valgrind

def valgrind_prefix(xml, leaks="definite"):
    """memcheck writing its findings to the XML file; leaks of the given
    kinds count as errors."""
    return ["valgrind", "--error-limit=no", "--leak-check=full", "--show-leak-kinds=" + leaks,
            "--errors-for-leak-kinds=" + leaks, "--num-callers=50", "--xml=yes", "--xml-file=" + xml]


def valgrind_reports(xml, through):
    """The findings whose stack has a frame in one of `through`: a file
    name ending (the object) or a source folder. Fails on an incomplete log."""
    root = ET.parse(xml).getroot()
    check(any(s.findtext("state") == "FINISHED" for s in root.findall("status")),
          "valgrind: the log %s is incomplete" % xml)
    ours = []
    for e in root.findall("error"):
        frames = list(e.iter("frame"))
        places = [f.findtext("obj", "") for f in frames] + [f.findtext("dir", "") + "/" for f in frames]
        if not any(p.endswith(t) or p.startswith(t) for p in places for t in through):
            continue
        what = e.findtext("kind", "") + ": " + (e.findtext("xwhat/text") or e.findtext("what") or "")
        ours.append("\n".join([what] + ["  %s (%s:%s)" % (f.findtext("fn", "?"), f.findtext("file", f.findtext("obj", "?")),
                                                           f.findtext("line", "")) for f in frames[:12]]))
    return ours, len(root.findall("error"))


# ---------------------------------------------------------------- sound files

def write_wav(path, samples, channels=2, rate=SR):
    """A 32-bit float WAV file of interleaved samples (an array of 'f')."""
    a = array.array("f", samples)
    if sys.byteorder != "little":
        a.byteswap()
    data = a.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """(channels, rate, interleaved samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        raw = f.read()
    check(raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", "%s is not a WAV file" % path)
    pos, fmt = 12, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            kind, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if kind == 0xFFFE:
                kind = struct.unpack("<H", body[24:26])[0]
            fmt = (kind, channels, rate, bits)
        elif tag == b"data":
            check(fmt is not None and fmt[0] == 3 and fmt[3] == 32, "%s: not 32-bit float: %r" % (path, fmt))
            a = array.array("f")
            a.frombytes(body[:len(body) // 4 * 4])
            if sys.byteorder != "little":
                a.byteswap()
            return fmt[1], fmt[2], a
        pos += 8 + size + (size & 1)
    raise Failure("%s has no data chunk" % path)


def noise(frames, seed, amplitude=0.5):
    """Two channels of deterministic noise on a 2^-24 grid: exact floats,
    never subnormal."""
    x, out = seed, array.array("f")
    for _ in range(frames * 2):
        x = (1664525 * x + 1013904223) & 0xFFFFFFFF
        out.append(((x >> 8) / 16777216.0 - 0.5) * 2.0 * amplitude)
    return out


def first_out_of_range(path):
    """(channel, frame) of the first sample flagged in a file of
    Batch.record_out_of_range(), or None."""
    channels, _, flags = read_wav(path)
    i = next((i for i, v in enumerate(flags) if v), None)
    return None if i is None else (i % channels, i // channels)


def bits(a):
    return array.array("I", array.array("f", a).tobytes())


def first_difference(got, want):
    """The index of the first sample whose bits differ between two
    interleaved stereo signals, or None where they agree as far as both go."""
    return next((i for i, (g, w) in enumerate(zip(bits(got), bits(want))) if g != w), None)


def same_bits(got, want, what, names=("got", "kernel")):
    """Fails unless the two interleaved stereo signals are the same to the
    bit, naming the first sample that differs; names say whose each is."""
    check(len(got) == len(want), "%s: %d samples, want %d" % (what, len(got), len(want)))
    i = first_difference(got, want)
    if i is not None:
        raise Failure("%s: out%d differs at sample %d: %s %r (0x%08x), %s %r (0x%08x)"
                      % (what, i % 2 + 1, i // 2, names[0], got[i], bits(got[i:i + 1])[0], names[1], want[i],
                         bits(want[i:i + 1])[0]))


def recorded(samples, floatsize=32):
    """The samples as tabwrite~ of a Pd of that float size stores them (see
    the module's description)."""
    if floatsize == 64:
        return array.array("f", (v if math.isfinite(v) else 0.0 for v in samples))
    b = bits(samples)
    for i, u in enumerate(b):
        if (u & 0x20000000) == ((u >> 1) & 0x20000000):
            b[i] = 0
    return array.array("f", b.tobytes())


# ---------------------------------------------------------------- the kernel outside Pd

def kivrun(tool, work, name, wav, schedule, block=64, host=NATIVE, timeout=120):
    """The kernel tool kivrun (tests/pd) on the input file wav, in blocks of
    block samples, with the schedule's (sample, operation) pairs written to
    work/NAME.sched; returns the interleaved output it wrote to NAME.raw."""
    sched, raw = os.path.join(work, name + ".sched"), os.path.join(work, name + ".raw")
    with open(sched, "w") as f:
        f.write("".join("%d %s\n" % op for op in schedule))
    args = [host.path(p) for p in (wav, sched, raw)] + [str(block)]
    r = execute(host.command(tool, args), work, host.environ(), timeout, name=name)
    check(r.rc == 0, "kivrun failed (%d): %s %s" % (r.rc, " ".join(r.cmd), r.err))
    a = array.array("f")
    with open(raw, "rb") as f:
        a.frombytes(f.read())
    return a

