#!/usr/bin/env python3
"""velquist~ on every platform it is packaged for, in both float sizes, each
in the Pds people run there:

  Linux-amd64    Debian 12's Pd 0.53.1 (this machine's); Debian 13's Pd and
                 Pd64 0.55.2, with Debian 13's C library, through its loader
  Linux-arm64,   Debian 12's Pd 0.53.1; Debian 13's Pd and Pd64 0.55.2;
  Linux-armv7    under qemu-user
  Windows-amd64  Pd 0.53.1 built from Debian 12's Pd source, under wine
and, as the set "source", Pd and Pd64 for Linux-amd64 and Windows-amd64
built from the Pd source release VELQUIST_PD_SOURCE names (pd-source.sh).
scripts/cross/build.sh makes the other platforms' trees and the Pds under
BUILD/cross/.

  platforms.py --build BUILD --source SRC --pd PD --kivrun KIVRUN --work DIR CASE [SET]

Cases:
  packages  make package writes the four two-precision packages and the
            source one, each with its checksum and, for the binary ones, the
            objects file, signed only when a key is given; each binary one
            unpacks to velquist~/ with what make install ships and both
            objects (the other cases use these unpacked objects); the source
            one holds no build folder
  deken     Debian 13's deken tool, in a Debian 13 root, repacks each
            unpacked package into the same file names, the same files and
            the same objects file (exit 77 where no root can be made)
  exports   each object exports exactly the names of host/exports.map and
            keeps the allocation operators inside
  kernel    the kernel of every platform, outside Pd (IEEE arithmetic,
            subnormals kept), gives the bits of Linux x86-64, on input whose
            reverb tail runs through subnormal values and on the messages of
            exact, in blocks of several lengths
  heap      on Windows, where long is 32 bits: operator new refuses sizes
            beyond unsigned long, and a block's usable size comes from the
            heap
  stress64  Pd64 built from the source release, under valgrind, with
            instances made, reblocked and deleted while DSP runs: no report
            through the Pd64 object (exit 77 without that Pd64)
and, for the Pds of one SET (linux-amd64, linux-arm64, linux-armv7,
windows-amd64, source; exit 77 when those Pds were not built):
  load      each Pd creates the object of its float size from the unpacked
            package, which answers a bang, and opens the help patch; given
            only the object of the other float size, under the name it
            tries first, it refuses that in one line and goes on
  fpmode    the floating-point mode each Pd runs its DSP in, as the README
            states it
  exact     the same input and messages through the object in every Pd give
            the bits of the kernel on Linux x86-64 (Pd64's input and numbers
            rounded to float), on a run that involves no subnormal value
  panel     the panel [velquist~/velquist.panel~] from the unpacked package,
            in each Linux x86-64 Pd of the set (tests/user/panel.py)
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from pdbatch import (SR, Batch, Failure, Host, Pd, check, execute, fresh_folder, kivrun, noise,  # noqa: E402
                     read_wav, recorded, run, same_bits, valgrind_prefix, valgrind_reports, write_wav)
sys.path.insert(0, os.path.join(HERE, "..", "pd"))
sys.path.insert(0, os.path.join(HERE, "..", "user"))
from pdtest import (Event, bang_lines, compare_lines, dynamic_symbols, exported_names, kernel_schedule,  # noqa: E402
                    sound_patch, stress_patch)
from usertest import VERSION, shipped_folder  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "figures"))
import panel  # noqa: E402

# No winemenubuilder: it would add menu folders to the user's home.
WINE_OVERRIDES = "mscoree,mshtml,winealsa.drv,winepulse.drv,wineoss.drv=;winemenubuilder.exe=d"
# qemu and wine start slowly, and run Pd many times slower.
TIMEOUT = 300
SKIP = 77


class Platform:
    """A platform's tree, its objects' names and how to start the programs
    built for it outside Pd."""

    def __init__(self, name, tree, qemu=None, triple=None, root=None, wine=False):
        self.name, self.tree = name, tree
        self.qemu, self.triple, self.root, self.wine = qemu, triple, root, wine

    def object(self, floatsize, name="velquist~"):
        """The file name the Pds of that float size load: the legacy one for
        single precision, the one Pd64's loader tries first for double."""
        if floatsize == 64:
            return "%s.%s-64.%s" % (name, self.name.lower(), "dll" if self.wine else "so")
        return name + (".dll" if self.wine else ".pd_linux")

    def package(self):
        return "velquist~[v%s](%s-32)(%s-64).dek" % (VERSION, self.name, self.name)

    def host(self, opts):
        """For the kernel's tools: Debian 12's libraries, as they were built."""
        if self.qemu:
            root = os.path.join(opts.build, self.root)
            libs = ":".join(os.path.join(root, d, self.triple) for d in ("usr/lib", "lib"))
            return Host([self.qemu, "-L", "/usr/" + self.triple, "-E", "LD_LIBRARY_PATH=" + libs])
        if self.wine:
            return wine_host(opts)
        return Host()

    def kivrun(self, opts):
        if self.tree == ".":
            return opts.kivrun
        return os.path.join(opts.build, self.tree, "kivrun" + (".exe" if self.wine else ""))


def wine_host(opts):
    return Host([shutil.which("wine64") or "/usr/lib/wine/wine64"],
                dict(WINEPREFIX=os.path.join(opts.build, "cross/wineprefix"), WINEDEBUG="-all",
                     WINEDLLOVERRIDES=WINE_OVERRIDES), drive="Z:")


PLATFORMS = [
    Platform("Linux-amd64", "."),
    Platform("Linux-arm64", "cross/linux-arm64", "qemu-aarch64", "aarch64-linux-gnu", "cross/root-arm64"),
    Platform("Linux-armv7", "cross/linux-armv7", "qemu-arm", "arm-linux-gnueabihf", "cross/root-armhf"),
    Platform("Windows-amd64", "cross/windows-amd64", root="cross/root-windows", wine=True),
]
NATIVE, ARM64, ARMV7, WINDOWS = PLATFORMS


class PlatformPd:
    """One Pd of a platform: its version, float size, where it comes from
    and how this machine starts it (start(opts) gives a pdbatch.Pd)."""

    def __init__(self, platform, version, floatsize, origin, start):
        self.platform, self.version, self.floatsize, self.origin, self.start = (
            platform, version, floatsize, origin, start)
        self.set = "source" if origin == "source" else platform.name.lower()
        self.name = "%s %s %s (%s)" % (platform.name, "Pd64" if floatsize == 64 else "Pd", version, origin)
        self.slug = "%s-%s-%d-%s" % (platform.name, version, floatsize, origin.replace(" ", ""))


def debian13_root(opts, platform):
    return os.path.join(opts.build, "cross", "debian13-" + {"Linux-amd64": "amd64", "Linux-arm64": "arm64",
                                                           "Linux-armv7": "armhf"}[platform.name])


def debian13_pd(platform, program):
    """Debian 13's Pd from its unpacked root: on x86-64 through the root's
    own loader, elsewhere under qemu-user with the root as library root.
    No real-time scheduling: its watchdog would start outside the root."""
    def start(opts):
        root = debian13_root(opts, platform)
        path = os.path.join(root, "usr/bin", program)
        if platform.qemu:
            libs = os.path.join(root, "usr/lib", platform.triple)
            return Pd(path, Host([platform.qemu, "-L", root, "-E", "LD_LIBRARY_PATH=" + libs]), ["-nrt"])
        loader = os.path.join(root, "lib64/ld-linux-x86-64.so.2")
        return Pd(path, Host([loader, "--library-path", os.path.join(root, "usr/lib/x86_64-linux-gnu")]), ["-nrt"])
    return start


def debian12_arm_pd(platform):
    def start(opts):
        # No real-time scheduling: its watchdog is a program for the other
        # architecture, which the kernel cannot start.
        return Pd(os.path.join(opts.build, platform.root, "usr/lib/puredata/bin/pd"), platform.host(opts), ["-nrt"])
    return start


def source_pd(folder, program, wine=False):
    def start(opts):
        path = os.path.join(opts.build, "cross/pd-source", folder, program)
        return Pd(path, wine_host(opts)) if wine else Pd(path, Host(), ["-nrt"])
    return start


def platform_pds(opts):
    """Every Pd of every platform; those built from the Pd source release
    only where it was given."""
    pds = [PlatformPd(NATIVE, "0.53.1", 32, "Debian 12", lambda opts: Pd(opts.pd))]
    for p in (NATIVE, ARM64, ARMV7):
        if p is not NATIVE:
            pds.append(PlatformPd(p, "0.53.1", 32, "Debian 12", debian12_arm_pd(p)))
        pds.append(PlatformPd(p, "0.55.2", 32, "Debian 13", debian13_pd(p, "puredata")))
        pds.append(PlatformPd(p, "0.55.2", 64, "Debian 13", debian13_pd(p, "puredata64")))
    pds.append(PlatformPd(WINDOWS, "0.53.1", 32, "Debian 12 source",
                          lambda opts: Pd(os.path.join(opts.build, WINDOWS.root, "bin/pd.com"), wine_host(opts))))
    version_file = os.path.join(opts.build, "cross/pd-source/version")
    if os.path.isfile(version_file):
        version = open(version_file).read().strip()
        pds += [PlatformPd(NATIVE, version, 32, "source", source_pd("linux-32", "pd")),
                PlatformPd(NATIVE, version, 64, "source", source_pd("linux-64", "pd")),
                PlatformPd(WINDOWS, version, 32, "source", source_pd("windows-32", "pd.com", True)),
                PlatformPd(WINDOWS, version, 64, "source", source_pd("windows-64", "pd64.com", True))]
    return pds


def run_pd(opts, pd, work, patches, paths):
    """The Pd in batch mode on the patches (paths), each opened in turn;
    fails on an error line. Returns the lines of its standard error."""
    start = pd.start(opts)
    args = [a for p in patches for a in ("-open", start.host.path(p))]
    r = run(args, work, start, paths, SR, timeout=TIMEOUT)
    try:
        r.expect_clean()
    except Failure as e:
        raise Failure("%s: %s" % (pd.name, e))
    return r.lines()


def unpacked(opts, platform):
    return os.path.join(opts.work, "unpacked", platform.name)


def messages_patch(path, obj, text):
    """On load: the messages of text to [obj], then quit."""
    b = Batch(0)
    m = b.msg(text)
    b.connect(m, 0, b.obj(obj), 0)
    b.at(0, m)
    b.write(path)


# ---------------------------------------------------------------- packages

DESCRIPTION = "stereo plate reverb"
PANEL_DESCRIPTION = "ready-to-play panel for velquist~ that keeps its settings in the patch"


def help_description(folder, name="velquist~-help.pd"):
    """What a help patch's DESCRIPTION text says, as the deken tool reads
    it: the first such comment, anywhere in the patch."""
    with open(os.path.join(folder, name)) as f:
        for statement in f.read().split(";\n"):
            text = re.sub(r"([^\\]), f [0-9]+$", r"\1", " ".join(statement.splitlines()))
            m = re.match(r"#X text -?[0-9]+ -?[0-9]+ DESCRIPTION (.*)", text)
            if m:
                return m.group(1)
    return None


def make_packages(opts, out, key=None, gnupghome=None):
    env = dict(os.environ)
    env.pop("VELQUIST_GPG_KEY", None)
    if key:
        env.update(VELQUIST_GPG_KEY=key, GNUPGHOME=gnupghome)
    r = subprocess.run(["bash", os.path.join(opts.source, "scripts/package.sh"), opts.build, fresh_folder(out)],
                       capture_output=True, text=True, env=env)
    check(r.returncode == 0, "package.sh failed:\n%s%s" % (r.stdout, r.stderr))
    return sorted(os.listdir(out))


def throwaway_key(home):
    """A signing key without passphrase in a GnuPG home of its own; None
    where gpg is not installed."""
    if not shutil.which("gpg"):
        return None
    r = subprocess.run(["gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key",
                        "velquist~ test <test@velquist.invalid>", "ed25519", "sign", "never"],
                       capture_output=True, text=True)
    check(r.returncode == 0, "gpg could not make a key: %s" % r.stderr)
    return "test@velquist.invalid"


def case_packages(opts):
    binaries = [p.package() for p in PLATFORMS]
    sources = "velquist~[v%s](Sources).dek" % VERSION
    out = os.path.join(opts.work, "packages")
    written = make_packages(opts, out)
    want = sorted(binaries + [sources] + [n + ".sha256" for n in binaries + [sources]] +
                  [n + ".txt" for n in binaries])
    check(written == want, "package.sh wrote %s, want %s" % (written, want))
    r = subprocess.run(["sha256sum", "-c"] + [n + ".sha256" for n in binaries + [sources]], cwd=out,
                       capture_output=True, text=True)
    check(r.returncode == 0, "checksums: %s%s" % (r.stdout, r.stderr))
    for p in PLATFORMS:
        dest = fresh_folder(unpacked(opts, p))
        subprocess.run(["unzip", "-q", os.path.join(out, p.package()), "-d", dest], check=True)
        check(os.listdir(dest) == ["velquist~"], "%s: the package holds %s, not velquist~/" % (p.name, os.listdir(dest)))
        folder = os.path.join(dest, "velquist~")
        shipped_folder(folder, *(p.object(fs)[len("velquist~"):] for fs in (32, 64)))
        with open(os.path.join(out, p.package() + ".txt")) as f:
            objects = f.read()
        check(objects == "velquist.panel~\t%s\nvelquist~\t%s\n" % (PANEL_DESCRIPTION, DESCRIPTION)
              and help_description(folder) == DESCRIPTION
              and help_description(folder, "velquist.panel~-help.pd") == PANEL_DESCRIPTION,
              "%s: the objects file says %r" % (p.name, objects))
        print("%s: %s unpacks to velquist~/ with %s and %s" % (p.name, p.package(), p.object(32), p.object(64)))
    with zipfile.ZipFile(os.path.join(out, sources)) as z:
        names = z.namelist()
    for f in ("CMakeLists.txt", "host/kiv_ext.cpp"):
        check("velquist~/" + f in names, "Sources lacks %s" % f)
    check(not [n for n in names if re.match(r"velquist~/build(-[^/]*)?/", n)], "Sources holds a build folder")

    with tempfile.TemporaryDirectory() as home:
        key = throwaway_key(home)
        if not key:
            print("gpg is not installed: the signatures are not tested")
            return
        signed_out = os.path.join(opts.work, "signed")
        signed = make_packages(opts, signed_out, key, home)
        check(signed == sorted(want + [n + ".asc" for n in binaries + [sources]]),
              "package.sh with a key wrote %s" % signed)
        for n in binaries + [sources]:
            r = subprocess.run(["gpg", "--homedir", home, "--verify", n + ".asc", n], cwd=signed_out,
                               capture_output=True, text=True)
            check(r.returncode == 0, "%s.asc does not verify: %s" % (n, r.stderr))
    print("with a key every package gets a signature that verifies, without one none")


def case_deken(opts):
    """deken.sh makes the root (once per build tree) and repacks there;
    here the two sets of files are compared."""
    out = fresh_folder(os.path.join(opts.work, "deken"))
    ours = os.path.join(opts.work, "packages")
    names = sorted(n for n in os.listdir(ours) if n.endswith(".dek"))
    r = subprocess.run(["bash", os.path.join(HERE, "deken.sh"), os.path.join(opts.build, "cross"), ours, out, VERSION]
                       + names, capture_output=True, text=True)
    if r.returncode == SKIP:
        print(r.stdout.strip())
        return SKIP
    check(r.returncode == 0, "deken.sh failed (%d):\n%s%s" % (r.returncode, r.stdout, r.stderr))
    for n in names:
        theirs = os.path.join(out, n[:-len(".dek")])
        made = sorted(os.listdir(theirs))
        want = [n, n + ".sha256"] + ([n + ".txt"] if os.path.exists(os.path.join(ours, n + ".txt")) else [])
        check(made == sorted(want), "deken made %s from the files of %s" % (made, n))
        with zipfile.ZipFile(os.path.join(ours, n)) as a, zipfile.ZipFile(os.path.join(theirs, n)) as b:
            mine = sorted((i.filename, i.CRC) for i in a.infolist() if not i.is_dir())
            deken = sorted((i.filename, i.CRC) for i in b.infolist() if not i.is_dir())
        check(mine == deken, "%s: deken packs %s, ours %s" % (n, sorted(set(deken) - set(mine)),
                                                            sorted(set(mine) - set(deken))))
        if n + ".txt" in want:
            for f in (ours, theirs):
                with open(os.path.join(f, n + ".txt")) as t:
                    if f == ours:
                        mine = t.read()
                    else:
                        check(t.read() == mine, "%s.txt: deken writes another objects file" % n)
        print("%s: deken repacks it under the same name, with the same %d files%s"
              % (n, len(deken), " and objects file" if n + ".txt" in want else ""))


# ---------------------------------------------------------------- exports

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
        for fs in (32, 64):
            name = p.object(fs)
            obj = os.path.join(unpacked(opts, p), "velquist~", name)
            if p.wine:
                exports, dlls, imports = pe_symbols(obj)
                core = "pd64.dll" if fs == 64 else "pd.dll"
                check(core in dlls and dlls <= {"kernel32.dll", "msvcrt.dll", core},
                      "%s: the object needs %s beside Pd's %s" % (name, sorted(dlls), core))
                check(not any(OPERATOR.match(n) for n in imports), "%s imports an allocation operator" % name)
            else:
                exports, imports = elf_symbols(obj)
                check(not any(OPERATOR.match(n) for n in imports), "%s: an allocation operator is undefined" % name)
            check(exports == want, "%s exports %s; missing %s" % (name, sorted(exports - want), sorted(want - exports)))
            print("%s %s: exports exactly the %d names of exports.map; the allocation operators stay inside" %
                  (p.name, name, len(want)))


# ---------------------------------------------------------------- load

REPORT = bang_lines(SR, 64)
# What Pd prints, besides its refusal, for a box whose external it loaded
# but whose class the external could not register: it tries the box again
# until its loading depth runs out, then gives up on it.
GIVES_UP = {"velquist~", "... couldn't create", "maximum object loading depth 1000 reached"}


def refusal(pd):
    """The one line in which the Pd refuses the object of the other float
    size: Pd's own, or on Windows the loader's, since that object needs the
    other core (pd.dll or pd64.dll), which is not there."""
    other = 96 - pd.floatsize
    if pd.platform.wine:
        return re.compile(r"\\%s: .* \(126\)$" % re.escape(pd.platform.object(pd.floatsize)))
    return re.compile(r"refusing to load %dbit-float object 'velquist~' into %dbit-float Pd$" % (other, pd.floatsize))


def case_load(opts, pds):
    for pd in pds:
        p = pd.platform
        work = fresh_folder(os.path.join(opts.work, "load", pd.slug))
        create = os.path.join(work, "create.pd")
        messages_patch(create, "velquist~", "bang")
        folder = os.path.join(unpacked(opts, p), "velquist~")
        lines = run_pd(opts, pd, work, [os.path.join(folder, "velquist~-help.pd"), create], [unpacked(opts, p)])
        check(lines[-len(REPORT):] == REPORT, "%s: the bang report is:\n%s" % (pd.name, "\n".join(lines)))

        other = fresh_folder(os.path.join(work, "other"))
        shutil.copy(os.path.join(folder, p.object(96 - pd.floatsize)), os.path.join(other, p.object(pd.floatsize)))
        start = pd.start(opts)
        r = run(["-open", start.host.path(create)], work, start, [other], SR, timeout=TIMEOUT)
        r.expect_exit()
        lines = []
        for l in r.lines():
            # Windows ends its message text with a line break.
            if lines and re.match(r"\s*(\(\d+\))?$", l):
                lines[-1] += l
            else:
                lines.append(re.sub(r"^(error|verbose\(\d\)): ", "", l))
        refused = [l for l in lines if refusal(pd).search(l)]
        check(len(refused) == 1 and set(lines) - set(refused) <= GIVES_UP,
              "%s, given only the other float size's object as %s, prints:\n%s"
              % (pd.name, p.object(pd.floatsize), "\n".join(r.lines())))
        print("%s: creates the object and opens the help patch; refuses the other float size's: %s"
              % (pd.name, refused[0]))


# ---------------------------------------------------------------- fpmode

# Flush-to-zero as each platform's register shows it: x86-64 MXCSR FTZ (bit
# 15) and DAZ (bit 6); arm64 FPCR FZ (bit 24); armv7 FPSCR FZ (bit 24).
FP_BITS = {"Linux-amd64": 0x8040, "Linux-arm64": 1 << 24, "Linux-armv7": 1 << 24, "Windows-amd64": 0x8040}
# Whether each Pd's DSP flushes subnormals to zero: (platform, origin) ->
# flushes, the same in both float sizes. The README's Install section says
# the same.
FLUSHES = {("Linux-amd64", "Debian 12"): True, ("Linux-arm64", "Debian 12"): True,
           ("Linux-armv7", "Debian 12"): True, ("Windows-amd64", "Debian 12 source"): False,
           ("Linux-amd64", "Debian 13"): True, ("Linux-arm64", "Debian 13"): True,
           ("Linux-armv7", "Debian 13"): True,
           ("Linux-amd64", "source"): False, ("Windows-amd64", "source"): False}


def case_fpmode(opts, pds):
    for pd in pds:
        p = pd.platform
        work = fresh_folder(os.path.join(opts.work, "fpmode", pd.slug))
        b = Batch(256)
        b.at(256, b.obj("fpprobe~"))
        b.write(os.path.join(work, "probe.pd"))
        lines = run_pd(opts, pd, work, [os.path.join(work, "probe.pd")], [os.path.join(opts.build, p.tree)])
        m = [re.match(r"fpprobe~: dsp 0x([0-9a-f]+) flush-results (YES|NO) zero-operands (YES|NO)$", l) for l in lines]
        m = [x for x in m if x]
        check(len(m) == 1, "%s: no probe line in:\n%s" % (pd.name, "\n".join(lines)))
        reg, results, operands = int(m[0].group(1), 16), m[0].group(2) == "YES", m[0].group(3) == "YES"
        flushes = FLUSHES[p.name, pd.origin]
        want = FP_BITS[p.name] if flushes else 0
        check((reg & FP_BITS[p.name]) == want and results == operands == flushes,
              "%s: DSP runs with control register 0x%08x, flush-results %s, zero-operands %s; expected %s"
              % (pd.name, reg, results, operands, "flush to zero" if flushes else "subnormals kept"))
        print("%s: DSP runs with control register 0x%08x: %s" %
              (pd.name, reg, "subnormals flushed to zero" if results else "subnormals kept"))


# ---------------------------------------------------------------- exact

# Messages at sample times (block boundaries), each with what the kernel
# does on it (kivrun's schedule) and the lines it prints. Every message type
# that changes the sound: parameters (clamped, inf, NaN), reset, pdsr, pdbs;
# and a pdsr and a pdbs with the current value once rounded to float, which
# keep the kernel in Pd64 as in Pd.
EXACT_EVENTS = [
    Event(0, "bandwidth 0.7, damp 0.45, decay 0.8, diff 0.6, predelay 37.25, wet 0.8",
          ["set bandwidth 0.7", "set damp 0.45", "set decay 0.8", "set diff 0.6", "set predelay 37.25", "set wet 0.8"]),
    Event(2048, "predelay 300, wet 0.5, bandwidth 5", ["set predelay 300", "set wet 0.5", "set bandwidth 5"]),
    Event(2048, "pdsr 44100.001", console=["velquist~ new sample rate: 44100"]),
    Event(2048, "pdbs 64.000001", console=["velquist~ new block size: 64"]),
    Event(4096, "reset, bandwidth 0.9, diff 0.75, decay 0.9, damp 0.3, wet 1",
          ["reset", "set bandwidth 0.9", "set diff 0.75", "set decay 0.9", "set damp 0.3", "set wet 1"]),
    Event(6144, "pdsr 48000, bandwidth 0.5, decay 1e+39, damp 0.5, wet 0.7, diff 0.5",
          ["create 48000 64", "set bandwidth 0.5", "set decay inf", "set damp 0.5", "set wet 0.7", "set diff 0.5"],
          ["velquist~ new sample rate: 48000"]),
    Event(8192, "pdbs 128, bandwidth 0.8, damp 0.4, decay 0.7, predelay 0.5",
          ["create 48000 128", "set bandwidth 0.8", "set damp 0.4", "set decay 0.7", "set predelay 0.5"],
          ["velquist~ new block size: 128"]),
    Event(8192, "wet $1", ["set wet nan"], nan=True),
    Event(10240, "diff 1, wet 0.3", ["set diff 1", "set wet 0.3"]),
    # damp 0.6 with decay 0.9 runs away to the limits of the float range.
    Event(12288, "damp 0.6, decay 0.9, predelay 123.4", ["set damp 0.6", "set decay 0.9", "set predelay 123.4"]),
]
EXACT_FRAMES = 16384
# 1 - 2^-30: in Pd64 it leaves every input sample off the float grid, and
# rounding to float brings it back; in Pd it reads as 1.
EXACT_GAIN = "0.99999999906867743"


def kernel_run(opts, platform, work, name, schedule, block=64):
    """kivrun of the platform on work/in.wav; returns the interleaved output."""
    return kivrun(platform.kivrun(opts), work, name, os.path.join(work, "in.wav"), schedule, block,
                  platform.host(opts), TIMEOUT)


def case_exact(opts, pds):
    inp = noise(EXACT_FRAMES, 7, 0.5)
    # Each set's test runs beside the others: its own folder for the kernel's run.
    work = fresh_folder(os.path.join(opts.work, "exact", "kernel-" + opts.set))
    write_wav(os.path.join(work, "in.wav"), inp)
    kernel = kernel_run(opts, NATIVE, work, "kernel", kernel_schedule(EXACT_EVENTS))
    check(any(abs(v) >= 1.0 for v in kernel) and len(set(kernel)) > EXACT_FRAMES, "the run is not a reverb at work")
    console = [l for e in EXACT_EVENTS for l in e.console]
    for pd in pds:
        work = fresh_folder(os.path.join(opts.work, "exact", pd.slug))
        write_wav(os.path.join(work, "in.wav"), inp)
        sound_patch(os.path.join(work, "exact.pd"), EXACT_FRAMES, EXACT_EVENTS, gain=EXACT_GAIN)
        lines = run_pd(opts, pd, work, [os.path.join(work, "exact.pd")], [unpacked(opts, pd.platform)])
        compare_lines(lines, console, "%s: the console" % pd.name)
        # The kernel outside Pd keeps subnormals where most Pds flush them:
        # the same bits show that none took part.
        same_bits(read_wav(os.path.join(work, "out.wav"))[2], recorded(kernel, pd.floatsize), pd.name)
        print("%s: %d frames through velquist~, every bit as the kernel's" % (pd.name, EXACT_FRAMES))


# ---------------------------------------------------------------- kernel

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
    """Blocks of 64 and 100 samples go in runs of vectors, with a partial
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
    work = fresh_folder(os.path.join(opts.work, "heap"))
    host = WINDOWS.host(opts)
    r = execute(host.command(os.path.join(opts.build, WINDOWS.tree, "heap_sizes.exe")), work, host.environ(), TIMEOUT)
    check(r.rc == 0 and "heap_sizes: ok" in r.out, "%s: heap_sizes (%d): %s%s" % (WINDOWS.name, r.rc, r.out, r.err))
    print("%s: operator new refuses sizes beyond unsigned long; usable sizes from _msize" % WINDOWS.name)


# ---------------------------------------------------------------- stress64

def case_stress64(opts):
    """pdtest's stress patch with every instance in a subpatch of its own
    block length, which changes between two DSP rebuilds: the Pd64 object
    takes blocks of each length through its float pieces."""
    if not shutil.which("valgrind"):
        print("valgrind is not installed")
        return SKIP
    # valgrind needs the C library of this machine, for which only the Pd64
    # built from the source release is made.
    pds = [pd for pd in platform_pds(opts) if pd.platform is NATIVE and pd.floatsize == 64 and pd.origin == "source"]
    if not pds:
        print("no Pd64 was built from a Pd source release (VELQUIST_PD_SOURCE)")
        return SKIP
    pd = pds[0]
    work = fresh_folder(os.path.join(opts.work, "stress64"))
    instances, cycles = 6, 2
    stress_patch(os.path.join(work, "stress.pd"), instances, cycles, blocks=(16, 64, 1024))
    xml = os.path.join(work, "valgrind.xml")
    start = pd.start(opts)
    r = run(["-open", os.path.join(work, "stress.pd")], work, start, [unpacked(opts, NATIVE)], SR,
            prefix=valgrind_prefix(xml), timeout=TIMEOUT)
    r.expect_exit()
    want = (["velquist~ new sample rate: 48000"] * (instances // 2)
            + ["velquist~ new block size: 32"] * (instances // 2)) * cycles
    compare_lines([l for l in r.lines() if not l.startswith("==")], want, "%s: the console" % pd.name)
    ours, total = valgrind_reports(xml, [NATIVE.object(64)])
    check(not ours, "valgrind: %d report(s) through %s (%s):\n%s" % (len(ours), NATIVE.object(64), xml,
                                                                     "\n----\n".join(ours[:3])))
    print("%s under valgrind: %d report(s) in all, none through %s" % (pd.name, total, NATIVE.object(64)))


# ---------------------------------------------------------------- panel

def case_panel(opts, pds):
    """The panel's cases in the Pds of the set that run on this machine
    natively: Debian's and those built from the source release for Linux."""
    pds = [pd for pd in pds if pd.platform is NATIVE]
    if not pds:
        print("no Linux x86-64 Pd in the set %s" % opts.set)
        return SKIP
    lib = unpacked(opts, NATIVE)
    for pd in pds:
        def run(work, patches, pd=pd):
            return run_pd(opts, pd, work, [os.path.join(work, p) for p in patches], [lib])
        panel.run_all(run, os.path.join(opts.work, "panel", pd.slug), lib,
                      lambda line, pd=pd: print("%s: %s" % (pd.name, line)))


CASES = {"packages": case_packages, "deken": case_deken, "exports": case_exports, "kernel": case_kernel,
         "heap": case_heap, "stress64": case_stress64}
SET_CASES = {"load": case_load, "fpmode": case_fpmode, "exact": case_exact, "panel": case_panel}
SETS = [p.name.lower() for p in PLATFORMS] + ["source"]


def main():
    ap = argparse.ArgumentParser()
    for arg in ("--build", "--source", "--pd", "--kivrun", "--work"):
        ap.add_argument(arg, required=True)
    ap.add_argument("case", choices=sorted(list(CASES) + list(SET_CASES)))
    ap.add_argument("set", nargs="?", choices=SETS)
    opts = ap.parse_args()
    opts.build, opts.work = os.path.abspath(opts.build), os.path.abspath(opts.work)
    missing = [p.name for p in PLATFORMS[1:] if not os.path.isdir(os.path.join(opts.build, p.tree))]
    if missing:
        print("no build for %s: run scripts/cross/build.sh %s first (make check does)"
              % (", ".join(missing), opts.build))
        return 1
    started = time.monotonic()
    try:
        if opts.case in SET_CASES:
            check(opts.set is not None, "%s needs a set of Pds: %s" % (opts.case, ", ".join(SETS)))
            pds = [pd for pd in platform_pds(opts) if pd.set == opts.set]
            if not pds:
                print("no Pd of the set %s was built: VELQUIST_PD_SOURCE named no Pd source release when "
                      "scripts/cross/build.sh ran" % opts.set)
                return SKIP
            result = SET_CASES[opts.case](opts, pds)
        else:
            result = CASES[opts.case](opts)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    if result == SKIP:
        return SKIP
    print("%s: ok (%.1f s)" % (opts.case, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
