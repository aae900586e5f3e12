#!/usr/bin/env python3
"""velquist~ on every platform it is packaged for, each in that platform's
own Pd: Debian's Pd on Linux x86-64, Debian's arm64 and armhf Pd under
qemu-user, and Pd for Windows (built from Debian's Pd source) under wine.
scripts/cross/build.sh makes the other platforms' trees and Pds under
BUILD/cross/.

  platforms.py --build BUILD --source SRC --pd PD --kivrun KIVRUN --work DIR CASE

Cases:
  packages  make package writes the five packages; each binary one unpacks
            to velquist~/ with what make install ships, and its object is
            created in its platform's Pd (the other cases use these
            unpacked objects); the source one holds no build folder
  exports   each object exports exactly the names of host/exports.map and
            keeps the allocation operators inside
  fpmode    the floating-point mode each Pd runs its DSP in, as the README
            states it
  exact     the same input and messages through the object in every Pd give
            the bits of Linux x86-64, on a run that involves no subnormal
            value
  kernel    the kernel of every platform, outside Pd (IEEE arithmetic,
            subnormals kept), gives the bits of Linux x86-64, on input whose
            reverb tail runs through subnormal values and on the messages of
            exact, in blocks of several lengths
  heap      on Windows, where long is 32 bits: operator new refuses sizes
            beyond unsigned long, and a block's usable size comes from the
            heap
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from pdbatch import (SR, Batch, Failure, Host, Pd, bits, check, execute, fresh_folder, kivrun, noise,  # noqa: E402
                     read_wav, recorded, run, write_wav)
sys.path.insert(0, os.path.join(HERE, "..", "pd"))
sys.path.insert(0, os.path.join(HERE, "..", "user"))
from pdtest import Event, bang_lines, dynamic_symbols, exported_names, kernel_schedule, sound_patch  # noqa: E402
from usertest import VERSION, shipped_folder  # noqa: E402

# No winemenubuilder: it would add menu folders to the user's home.
WINE_OVERRIDES = "mscoree,mshtml,winealsa.drv,winepulse.drv,wineoss.drv=;winemenubuilder.exe=d"
# qemu and wine start slowly, and run Pd many times slower.
TIMEOUT = 300


class Platform:
    """A platform's object, its tools and how to start programs built for it."""

    def __init__(self, name, tree, suffix, qemu=None, triple=None, root=None, wine=False):
        self.name, self.tree, self.suffix = name, tree, suffix
        self.qemu, self.triple, self.root, self.wine = qemu, triple, root, wine

    def package(self):
        return "velquist~[v%s](%s-32).dek" % (VERSION, self.name)

    def host(self, opts):
        if self.qemu:
            root = os.path.join(opts.build, self.root)
            libs = ":".join(os.path.join(root, d, self.triple) for d in ("usr/lib", "lib"))
            return Host([self.qemu, "-L", "/usr/" + self.triple, "-E", "LD_LIBRARY_PATH=" + libs])
        if self.wine:
            return Host([shutil.which("wine64") or "/usr/lib/wine/wine64"],
                        dict(WINEPREFIX=os.path.join(opts.build, "cross/wineprefix"), WINEDEBUG="-all",
                             WINEDLLOVERRIDES=WINE_OVERRIDES), drive="Z:")
        return Host()

    def pd(self, opts):
        if self.qemu:
            # No real-time scheduling: its watchdog is a program for the
            # other architecture, which the kernel cannot start.
            return Pd(os.path.join(opts.build, self.root, "usr/lib/puredata/bin/pd"), self.host(opts), ["-nrt"])
        if self.wine:
            return Pd(os.path.join(opts.build, self.root, "bin/pd.com"), self.host(opts))
        return Pd(opts.pd)

    def kivrun(self, opts):
        if self.tree == ".":
            return opts.kivrun
        return os.path.join(opts.build, self.tree, "kivrun" + (".exe" if self.wine else ""))


PLATFORMS = [
    Platform("Linux-amd64", ".", ".pd_linux"),
    Platform("Linux-arm64", "cross/linux-arm64", ".pd_linux", "qemu-aarch64", "aarch64-linux-gnu", "cross/root-arm64"),
    Platform("Linux-armv7", "cross/linux-armv7", ".pd_linux", "qemu-arm", "arm-linux-gnueabihf", "cross/root-armhf"),
    Platform("Windows-amd64", "cross/windows-amd64", ".dll", root="cross/root-windows", wine=True),
]
NATIVE = PLATFORMS[0]


def run_pd(opts, platform, work, patch, paths, extra=()):
    """The platform's Pd in batch mode on the patch (a path from work), with
    the extra arguments; fails on an error line. Returns the lines of its
    standard error."""
    pd = platform.pd(opts)
    r = run(["-open", pd.host.path(os.path.join(work, patch))] + list(extra), work, pd, paths, timeout=TIMEOUT)
    try:
        r.expect_clean()
    except Failure as e:
        raise Failure("%s: %s" % (platform.name, e))
    return r.err.splitlines()


def unpacked(opts, platform):
    return os.path.join(opts.work, "unpacked", platform.name)


# ---------------------------------------------------------------- patches

def messages_patch(path, obj, text):
    """On load: the messages of text to [obj], then quit."""
    b = Batch(0)
    m = b.msg(text)
    b.connect(m, 0, b.obj(obj), 0)
    b.at(0, m)
    b.write(path)


def same_bits(got, want, what):
    check(len(got) == len(want), "%s: %d samples, want %d" % (what, len(got), len(want)))
    gb, wb = bits(got), bits(want)
    for i in range(len(gb)):
        check(gb[i] == wb[i], "%s: out%d differs at sample %d: %r (0x%08x), Linux-amd64 %r (0x%08x)"
              % (what, i % 2 + 1, i // 2, got[i], gb[i], want[i], wb[i]))


# ---------------------------------------------------------------- cases

REPORT = bang_lines(SR, 64)


def case_packages(opts):
    out = fresh_folder(os.path.join(opts.work, "packages"))
    r = subprocess.run(["bash", os.path.join(opts.source, "scripts/package.sh"), opts.build, out],
                       capture_output=True, text=True)
    check(r.returncode == 0, "package.sh failed:\n%s%s" % (r.stdout, r.stderr))
    names = [p.package() for p in PLATFORMS] + ["velquist~[v%s](Sources).dek" % VERSION]
    check(sorted(os.listdir(out)) == sorted(names + [n + ".sha256" for n in names]),
          "package.sh wrote %s" % sorted(os.listdir(out)))
    r = subprocess.run(["sha256sum", "-c"] + [n + ".sha256" for n in names], cwd=out, capture_output=True, text=True)
    check(r.returncode == 0, "checksums: %s%s" % (r.stdout, r.stderr))
    for p in PLATFORMS:
        dest = fresh_folder(unpacked(opts, p))
        subprocess.run(["unzip", "-q", os.path.join(out, p.package()), "-d", dest], check=True)
        check(os.listdir(dest) == ["velquist~"], "%s: the package holds %s, not velquist~/" % (p.name, os.listdir(dest)))
        shipped_folder(os.path.join(dest, "velquist~"), p.suffix)
        work = fresh_folder(os.path.join(opts.work, "create", p.name))
        messages_patch(os.path.join(work, "create.pd"), "velquist~", "bang")
        lines = run_pd(opts, p, work, "create.pd", [dest])
        check(lines[-len(REPORT):] == REPORT, "%s: the bang report is:\n%s" % (p.name, "\n".join(lines)))
        folder = os.path.join(dest, "velquist~")
        run_pd(opts, p, work, os.path.join(folder, "velquist~-help.pd"), [folder], ["-send", "pd quit"])
        print("%s: %s unpacks to velquist~/; Pd creates the object and opens the help patch" % (p.name, p.package()))
    with zipfile.ZipFile(os.path.join(out, names[-1])) as z:
        sources = z.namelist()
    for f in ("CMakeLists.txt", "host/kiv_ext.cpp"):
        check("velquist~/" + f in sources, "Sources lacks %s" % f)
    check(not [n for n in sources if re.match(r"velquist~/build(-[^/]*)?/", n)], "Sources holds a build folder")


# Mangled names of the global allocation operators (new, new[], delete,
# delete[] in every form).
OPERATOR = re.compile(r"^_Z(nw|na|dl|da)")


def elf_symbols(path):
    """The global names the object defines, and those it leaves undefined."""
    syms = [(n, ndx) for n, _, bind, ndx in dynamic_symbols(path) if bind in ("GLOBAL", "WEAK")]
    return {n for n, ndx in syms if ndx != "UND"}, {n for n, ndx in syms if ndx == "UND"}


def pe_symbols(path):
    r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True, check=True)
    text = r.stdout
    exports = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$",
                             text.split("[Ordinal/Name Pointer] Table")[1].split("\n\n")[0], re.M))
    dlls = set(d.lower() for d in re.findall(r"DLL Name: (\S+)", text))
    imports = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", text.split("The Import Tables")[1].split(
        "There is an export table")[0], re.M))
    return exports, dlls, imports


def case_exports(opts):
    want = exported_names(os.path.join(opts.source, "host/exports.map"))
    check("velquist_tilde_setup" in want and len(want) > 1, "exports.map lists %s" % sorted(want))
    for p in PLATFORMS:
        obj = os.path.join(unpacked(opts, p), "velquist~", "velquist~" + p.suffix)
        if p.wine:
            exports, dlls, imports = pe_symbols(obj)
            check(dlls <= {"kernel32.dll", "msvcrt.dll", "pd.dll"},
                  "%s: the object needs %s beside Pd" % (p.name, sorted(dlls)))
            check(not any(OPERATOR.match(n) for n in imports), "%s imports an allocation operator" % p.name)
        else:
            exports, imports = elf_symbols(obj)
            check(not any(OPERATOR.match(n) for n in imports), "%s: an allocation operator is undefined" % p.name)
        check(exports == want, "%s exports %s; missing %s" % (p.name, sorted(exports - want), sorted(want - exports)))
        print("%s: exports exactly the %d names of exports.map; the allocation operators stay inside" %
              (p.name, len(want)))


# Flush-to-zero as each platform's register shows it: x86-64 MXCSR FTZ (bit
# 15) and DAZ (bit 6); arm64 FPCR FZ (bit 24); armv7 FPSCR FZ (bit 24). The
# README's Install section says the same.
FP_BITS = {"Linux-amd64": 0x8040, "Linux-arm64": 1 << 24, "Linux-armv7": 1 << 24, "Windows-amd64": 0x8040}
FLUSHES = {"Linux-amd64": True, "Linux-arm64": True, "Linux-armv7": True, "Windows-amd64": False}


def case_fpmode(opts):
    for p in PLATFORMS:
        work = fresh_folder(os.path.join(opts.work, "fpmode", p.name))
        b = Batch(256)
        b.at(256, b.obj("fpprobe~"))
        b.write(os.path.join(work, "probe.pd"))
        lines = run_pd(opts, p, work, "probe.pd", [os.path.join(opts.build, p.tree)])
        m = [re.match(r"fpprobe~: dsp 0x([0-9a-f]+) flush-results (YES|NO) zero-operands (YES|NO)$", l) for l in lines]
        m = [x for x in m if x]
        check(len(m) == 1, "%s: no probe line in:\n%s" % (p.name, "\n".join(lines)))
        reg, results, operands = int(m[0].group(1), 16), m[0].group(2) == "YES", m[0].group(3) == "YES"
        bits = FP_BITS[p.name]
        want = bits if FLUSHES[p.name] else 0
        check((reg & bits) == want and results == operands == FLUSHES[p.name],
              "%s: Pd's DSP runs with control register 0x%08x, flush-results %s, zero-operands %s; expected %s"
              % (p.name, reg, results, operands, "flush to zero" if FLUSHES[p.name] else "subnormals kept"))
        print("%s: Pd's DSP runs with control register 0x%08x: %s" %
              (p.name, reg, "subnormals flushed to zero" if results else "subnormals kept"))


# Messages at sample times (block boundaries), each with what the kernel
# does on it (kivrun's schedule). Every message type that changes the
# sound: parameters (clamped, inf, NaN), reset, pdsr, pdbs.
EXACT_EVENTS = [
    Event(0, "bandwidth 0.7, damp 0.45, decay 0.8, diff 0.6, predelay 37.25, wet 0.8",
          ["set bandwidth 0.7", "set damp 0.45", "set decay 0.8", "set diff 0.6", "set predelay 37.25", "set wet 0.8"]),
    Event(2048, "predelay 300, wet 0.5, bandwidth 5", ["set predelay 300", "set wet 0.5", "set bandwidth 5"]),
    Event(4096, "reset, bandwidth 0.9, diff 0.75, decay 0.9, damp 0.3, wet 1",
          ["reset", "set bandwidth 0.9", "set diff 0.75", "set decay 0.9", "set damp 0.3", "set wet 1"]),
    Event(6144, "pdsr 48000, bandwidth 0.5, decay 1e+39, damp 0.5, wet 0.7, diff 0.5",
          ["create 48000 64", "set bandwidth 0.5", "set decay inf", "set damp 0.5", "set wet 0.7", "set diff 0.5"]),
    Event(8192, "pdbs 128, bandwidth 0.8, damp 0.4, decay 0.7, predelay 0.5",
          ["create 48000 128", "set bandwidth 0.8", "set damp 0.4", "set decay 0.7", "set predelay 0.5"]),
    Event(8192, "wet $1", ["set wet nan"], nan=True),
    Event(10240, "diff 1, wet 0.3", ["set diff 1", "set wet 0.3"]),
    # damp 0.6 with decay 0.9 runs away to the limits of the float range.
    Event(12288, "damp 0.6, decay 0.9, predelay 123.4", ["set damp 0.6", "set decay 0.9", "set predelay 123.4"]),
]
EXACT_FRAMES = 16384


def kernel_run(opts, platform, work, name, schedule, block=64):
    """kivrun of the platform on work/in.wav; returns the interleaved output."""
    return kivrun(platform.kivrun(opts), work, name, os.path.join(work, "in.wav"), schedule, block,
                  platform.host(opts), TIMEOUT)


def case_exact(opts):
    inp = noise(EXACT_FRAMES, 7, 0.5)
    results = {}
    for p in PLATFORMS:
        work = fresh_folder(os.path.join(opts.work, "exact", p.name))
        write_wav(os.path.join(work, "in.wav"), inp)
        sound_patch(os.path.join(work, "exact.pd"), EXACT_FRAMES, EXACT_EVENTS)
        lines = run_pd(opts, p, work, "exact.pd", [unpacked(opts, p)])
        for want in ("velquist~ new sample rate: 48000", "velquist~ new block size: 128"):
            check(want in lines, "%s: no line %r in:\n%s" % (p.name, want, "\n".join(lines)))
        results[p.name] = read_wav(os.path.join(work, "out.wav"))[2]
    ref = results[NATIVE.name]
    # The kernel outside Pd keeps subnormals where Pd flushes them: the same
    # bits (as tabwrite~ records them) show that none took part.
    kernel = kernel_run(opts, NATIVE, os.path.join(opts.work, "exact", NATIVE.name), "kernel",
                        kernel_schedule(EXACT_EVENTS))
    same_bits(ref, recorded(kernel), "Linux-amd64 Pd against its kernel outside Pd")
    check(any(abs(v) >= 1.0 for v in ref) and len(set(ref)) > EXACT_FRAMES, "the run is not a reverb at work")
    for p in PLATFORMS[1:]:
        same_bits(results[p.name], ref, p.name)
        print("%s: %d frames through velquist~ in its Pd, every bit as on Linux-amd64" % (p.name, EXACT_FRAMES))


def subnormal_input(frames):
    """Subnormal impulses, whose whole reverb tail is subnormal, a normal
    impulse, subnormal samples of both signs with
    the smallest normal numbers, and a few huge, infinite and NaN samples."""
    inp = array.array("f", [0.0] * (frames * 2))
    inp[0], inp[1] = 2.0 ** -128, -(2.0 ** -133)
    inp[2 * 1024] = 0.5
    tiny = [2.0 ** -149, -(2.0 ** -149), 2.0 ** -127, -(2.0 ** -130), 2.0 ** -126, -(2.0 ** -126),
            3 * 2.0 ** -140, -(2.0 ** -126 - 2.0 ** -149)]
    for i in range(2048, 2048 + 512):
        inp[2 * i] = tiny[i % len(tiny)]
        inp[2 * i + 1] = tiny[(i * 3) % len(tiny)]
    for i, v in ((3000, 3.0e38), (3001, float("inf")), (3002, float("nan")), (3003, -3.0e38)):
        inp[2 * i] = v
    return inp


SUBNORMAL_SCHEDULE = [(0, "create %d 64" % SR), (0, "set bandwidth 0.9"), (0, "set diff 0.5"), (0, "set damp 0.4"),
                      (0, "set decay 0.8"), (0, "set wet 1"), (0, "set predelay 10.5"), (3584, "set wet 0.9")]


def case_kernel(opts):
    """Blocks of 64 and 100 samples run in chunks of vectors, with a partial
    group of lanes at 100; 5 has a single lane over; 3 goes one sample at a
    time."""
    exact_schedule = kernel_schedule(EXACT_EVENTS)
    runs = [("subnormal", subnormal_input(4096), SUBNORMAL_SCHEDULE, 64),
            ("subnormal", subnormal_input(4096), SUBNORMAL_SCHEDULE, 5),
            ("messages", noise(EXACT_FRAMES, 7, 0.5), exact_schedule, 100),
            ("messages", noise(EXACT_FRAMES, 7, 0.5), exact_schedule, 3)]
    for name, inp, schedule, block in runs:
        results = {}
        for p in PLATFORMS:
            work = fresh_folder(os.path.join(opts.work, "kernel", "%s-%d" % (name, block), p.name))
            write_wav(os.path.join(work, "in.wav"), inp)
            results[p.name] = kernel_run(opts, p, work, "kernel", schedule, block)
        ref = results[NATIVE.name]
        subnormal = sum(1 for v in ref if v != 0.0 and abs(v) < 2.0 ** -126)
        if name == "subnormal":
            check(subnormal > 100, "only %d subnormal output samples: the case does not test them" % subnormal)
        for p in PLATFORMS[1:]:
            same_bits(results[p.name], ref, "%s, %s in blocks of %d" % (p.name, name, block))
            print("%s: its kernel keeps the bits of Linux-amd64 on %d frames of %s in blocks of %d"
                  " (%d subnormal output samples)" % (p.name, len(inp) // 2, name, block, subnormal))


def case_heap(opts):
    win = PLATFORMS[3]
    work = fresh_folder(os.path.join(opts.work, "heap"))
    host = win.host(opts)
    r = execute(host.command(os.path.join(opts.build, win.tree, "heap_sizes.exe")), work, host.environ(), TIMEOUT)
    check(r.rc == 0 and "heap_sizes: ok" in r.out, "%s: heap_sizes (%d): %s%s" % (win.name, r.rc, r.out, r.err))
    print("%s: operator new refuses sizes beyond unsigned long; usable sizes from _msize" % win.name)


CASES = {"packages": case_packages, "heap": case_heap, "exports": case_exports, "fpmode": case_fpmode, "exact": case_exact,
         "kernel": case_kernel}


def main():
    ap = argparse.ArgumentParser()
    for arg in ("--build", "--source", "--pd", "--kivrun", "--work"):
        ap.add_argument(arg, required=True)
    ap.add_argument("case", choices=sorted(CASES))
    opts = ap.parse_args()
    opts.build, opts.work = os.path.abspath(opts.build), os.path.abspath(opts.work)
    missing = [p.name for p in PLATFORMS[1:] if not os.path.isdir(os.path.join(opts.build, p.tree))]
    if missing:
        print("no build for %s: run scripts/cross/build.sh %s first (make check does)"
              % (", ".join(missing), opts.build))
        return 1
    started = time.monotonic()
    try:
        CASES[opts.case](opts)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("%s: ok (%.1f s)" % (opts.case, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
