#!/usr/bin/env python3
"""velquist~ inside apps that embed Pd through libpd, loaded from a folder
or linked in: single- and multi-instance libpd, in both float sizes, built
from the Pd source release VELQUIST_PD_SOURCE names (exit 77 without it).
Everything goes under BUILD/embed/.

  embed.py --build BUILD --source SRC [--kivrun KIVRUN] [--jobs N] CASE [ARG...]

Cases, in the order the tests need them:
  libpd VARIANT   libpd VARIANT (single-32, single-64, multi-32, multi-64,
                  multi-32-tsan; scripts/cross/libpd.sh)
  objects KIND    velquist~'s objects and app library for KIND, installed
                  as an app's build finds them (cmake --install): single,
                  this tree's own; multi, a tree with VELQUIST_PD_MULTI
                  against multi-instance libpd's headers; tsan, the same
                  under ThreadSanitizer; clang, this tree's kind built with
                  clang; the libraries of the trees built here pass
                  check_archive.sh
  apps VARIANT    the apps of tests/embed/app against libpd VARIANT and the
                  installed library of its kind
  exact VARIANT HOW
                  HOW (loaded, linked or clang, the clang objects loaded):
                  in single-instance libpd, each row of SETTINGS in a run of
                  its own; in multi-instance libpd, runs of 1, 2, 4 and 8
                  threads at once, one instance each, thread i on row i,
                  while each opens and closes a second patch and another
                  thread makes and frees instances that run row 0: every
                  output bit is the kernel's on the same input and messages
                  (kivrun), from Pd64 rounded to float as there; the setup
                  function registers one class however often it is called;
                  single-instance runs also catch the kernel's own lines on
                  the app's standard output and error
  tsan HOW        the 8 threads of exact in ThreadSanitizer's libpd and
                  objects: no report whose stack enters host/, kernel/ or
                  runtime/; libpd's own reports are told apart by the files
                  their stacks run through (tsan_known.txt)
  cxx             the C++ apps (cxx_app.cpp) in single-instance libpd
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from pdbatch import SR, Failure, check, execute, fresh_folder, kivrun, noise, same_bits, write_wav  # noqa: E402

SKIP = 77
FRAMES = 65536
THREADS = [1, 2, 4, 8]
# One row a thread: a preset, messages while it runs, a reset, and values
# beyond every range (NaN, infinite, negative, huge).
SETTINGS = [
    [(0, "set bandwidth 0.6"), (0, "set damp 0.45"), (0, "set decay 0.85"), (0, "set diff 0.6"),
     (0, "set predelay 30"), (0, "set wet 0.5")],
    [(0, "set decay 0.9"), (0, "set damp 0.3"), (0, "set wet 1"), (20000, "set predelay 300"),
     (40000, "set bandwidth 0.2")],
    [(0, "set bandwidth 0.9"), (0, "set diff 0.9"), (0, "set decay 0.99"), (0, "set damp 0.5"), (0, "set wet 0.25"),
     (32768, "reset"), (32768, "set wet 0.75"), (32768, "set decay 0.5")],
    [(0, "set damp 1"), (0, "set decay 1"), (0, "set wet 1"), (30000, "set damp 0"), (30000, "set decay 0")],
    [(0, "set predelay nan"), (0, "set decay inf"), (0, "set bandwidth -5"), (0, "set wet 1e30"),
     (10000, "set diff -inf"), (10000, "set damp 0.4")],
    [(0, "set predelay 0.5"), (0, "set wet 0.5"), (0, "set decay 0.7"), (12345, "set predelay 299.75")],
    [(0, "set wet 0")],
    [(0, "set bandwidth 0.45"), (0, "set damp 0.6"), (0, "set decay 0.7"), (0, "set diff 0.3"), (0, "set wet 0.6"),
     (50000, "reset")],
]
KIND = {"single-32": "single", "single-64": "single", "multi-32": "multi", "multi-64": "multi",
        "multi-32-tsan": "tsan"}


def pd_source():
    tarball = os.environ.get("VELQUIST_PD_SOURCE", "")
    if not os.path.isfile(tarball):
        print("embed: VELQUIST_PD_SOURCE names no Pd source release: skipped")
        sys.exit(SKIP)
    return tarball


def embed_dir(opts, *parts):
    return os.path.join(opts.build, "embed", *parts)


def command(cmd, what, env=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    check(r.returncode == 0, "%s failed (%d): %s\n%s" % (what, r.returncode, " ".join(cmd), r.stdout[-4000:]))
    return r.stdout


# ---------------------------------------------------------------- building

def case_libpd(opts, variant):
    check(variant in KIND, "no libpd variant %s" % variant)
    command(["bash", os.path.join(opts.source, "scripts/cross/libpd.sh"), pd_source(), embed_dir(opts, "libpd"),
             variant, str(opts.jobs)], "libpd " + variant)


def libpd_prefix(opts, variant):
    prefix = embed_dir(opts, "libpd", variant)
    check(os.path.isfile(os.path.join(prefix, "lib/libpd.so")), "libpd %s is not built" % variant)
    return prefix


def objects_tree(opts, kind):
    """Where the objects of a kind lie, for Pd's loader."""
    return opts.build if kind == "single" else embed_dir(opts, "objects-" + kind)


def case_objects(opts, kind):
    tree = objects_tree(opts, kind)
    if kind != "single":
        options = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
        if kind == "clang":
            options += ["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]
        else:
            pd_source()
            variant = "multi-32-tsan" if kind == "tsan" else "multi-32"
            options += ["-DVELQUIST_PD_MULTI=ON", "-DPD_INCLUDE_DIR=" + os.path.join(libpd_prefix(opts, variant),
                                                                                  "include/pd")]
        if kind == "tsan":
            tsan = "-fsanitize=thread -fno-omit-frame-pointer"
            options += ["-DCMAKE_C_FLAGS=" + tsan, "-DCMAKE_CXX_FLAGS=" + tsan,
                        "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread"]
        command(["cmake", "-S", opts.source, "-B", tree] + options, "configuring " + tree)
        command(["cmake", "--build", tree, "-j", str(opts.jobs)], "building " + tree)
        for archive in ("libvelquist_tilde.a", "libvelquist_tilde64.a"):
            command(["sh", os.path.join(HERE, "check_archive.sh"), os.path.join(tree, archive)], "the symbols")
    prefix = embed_dir(opts, "install-" + kind)
    shutil.rmtree(prefix, ignore_errors=True)
    command(["cmake", "--install", tree, "--prefix", prefix], "installing " + tree)


def apps_tree(opts, variant):
    return embed_dir(opts, "apps-" + variant)


def case_apps(opts, variant):
    pd_source()
    kind = KIND[variant]
    prefix = embed_dir(opts, "install-" + kind)
    tree = apps_tree(opts, variant)
    options = ["-DLIBPD_DIR=" + libpd_prefix(opts, variant), "-DCMAKE_PREFIX_PATH=" + prefix,
               "-DLIBPD_FLOATSIZE=" + variant.split("-")[1], "-DLIBPD_MULTI=" + ("OFF" if kind == "single" else "ON")]
    if kind == "tsan":
        tsan = "-fsanitize=thread -fno-omit-frame-pointer -g"
        options += ["-DCMAKE_C_FLAGS=" + tsan, "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"]
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib/pkgconfig"))
    shutil.rmtree(tree, ignore_errors=True)
    command(["cmake", "-S", os.path.join(HERE, "app"), "-B", tree] + options, "configuring the apps", env)
    command(["cmake", "--build", tree, "-j", str(opts.jobs)], "building the apps", env)


# ---------------------------------------------------------------- the runs

def references(opts, work):
    """The input, and for each row of SETTINGS its schedule file and the
    kernel's output on it."""
    inp = noise(FRAMES, 28)
    wav, raw = os.path.join(work, "input.wav"), os.path.join(work, "input.raw")
    write_wav(wav, inp)
    with open(raw, "wb") as f:
        inp.tofile(f)
    rows = []
    for i, row in enumerate(SETTINGS):
        want = kivrun(opts.kivrun, work, "row%d" % i, wav, [(0, "create %d 64" % SR)] + row)
        rows.append((os.path.join(work, "row%d.sched" % i), want))
    return raw, rows


def harness(opts, variant, how, work, raw, jobs, name, extra=(), env=None, timeout=300):
    """embed_run on the jobs (schedule, output) pairs; returns its run."""
    kind = "clang" if how == "clang" else KIND[variant]
    program = os.path.join(apps_tree(opts, variant), "embed_run_linked" if how == "linked" else "embed_run")
    cmd = [program, "--patches", os.path.join(HERE, "patches"), "--objects", objects_tree(opts, kind),
           "--input", raw, "--rate", str(SR)] + list(extra) + ["%s=%s" % job for job in jobs]
    r = execute(cmd, work, env, timeout, name=name)
    check(r.rc == 0, "%s: embed_run failed (%d): %s\n%s%s" % (name, r.rc, " ".join(cmd), r.out[-2000:], r.err[-3000:]))
    return r


def same_bits_as(path, want, what):
    got = array.array("f")
    with open(path, "rb") as f:
        got.frombytes(f.read())
    same_bits(got, want, what, ("velquist~", "kernel"))


def threaded_run(opts, variant, how, work, raw, rows, threads, name, env=None):
    jobs = [(rows[i % len(rows)][0], os.path.join(work, "%s-%d.raw" % (name, i))) for i in range(threads)]
    r = harness(opts, variant, how, work, raw, jobs, name, ["--churn"], env)
    for i, (_, out) in enumerate(jobs):
        same_bits_as(out, rows[i % len(rows)][1], "%s, thread %d" % (name, i))
    return r


def case_exact(opts, variant, how):
    pd_source()
    check(how in ("loaded", "linked", "clang"), "no way %s" % how)
    work = fresh_folder(os.path.join(opts.work, "exact-%s-%s" % (variant, how)))
    raw, rows = references(opts, work)
    if KIND[variant] == "single":
        for i, (sched, want) in enumerate(rows):
            out = os.path.join(work, "single-%d.raw" % i)
            extra = ["--churn"] + (["--diagnostics"] if i == 0 else [])
            harness(opts, variant, how, work, raw, [(sched, out)], "single-%d" % i, extra)
            same_bits_as(out, want, "row %d" % i)
        print("%s %s: %d rows of settings bit-exact; the kernel's lines caught on standard output and error"
              % (variant, how, len(rows)))
        return
    for threads in THREADS:
        r = threaded_run(opts, variant, how, work, raw, rows, threads, "threads%d" % threads)
        print("%s %s, %d threads: bit-exact; %s" % (variant, how, threads, r.out.strip().splitlines()[-1]))


def case_cxx(opts):
    pd_source()
    for app in ("embed_cxx_plain", "embed_cxx_own"):
        out = command([os.path.join(apps_tree(opts, "single-32"), app), os.path.join(HERE, "patches")], app)
        print("%s: %s" % (app, out.strip()))


# ---------------------------------------------------------------- ThreadSanitizer

FRAME = re.compile(r"^\s+#\d+ .* (/\S+?):\d+(?::\d+)? ")


def tsan_reports(text):
    """ThreadSanitizer's reports in its output: for each, its lines, the
    files of every frame, and the files where its accesses happened (the
    innermost frame with a file of each stack, but those of the stacks that
    made a mutex or a thread or allocated a block)."""
    reports, lines = [], None
    for line in text.splitlines():
        if line.startswith("WARNING: ThreadSanitizer:"):
            lines, paths, sites, header, first = [line], [], set(), "", True
        elif lines is not None:
            lines.append(line)
            m = FRAME.match(line)
            if m:
                paths.append(m.group(1))
                if first and not re.search(r"created (at|by)|allocated by", header):
                    sites.add(os.path.basename(m.group(1)))
                first = False
            elif not line.lstrip().startswith("#"):
                header, first = line, True
            if line.startswith("SUMMARY: ThreadSanitizer:"):
                reports.append((lines, paths, sites))
                lines = None
    return reports


def known_files():
    with open(os.path.join(HERE, "tsan_known.txt")) as f:
        return {l.strip() for l in f if l.strip() and not l.startswith("#")}


def case_tsan(opts, how):
    pd_source()
    work = fresh_folder(os.path.join(opts.work, "tsan-" + how))
    raw, rows = references(opts, work)
    log = os.path.join(work, "tsan")
    env = dict(os.environ, TSAN_OPTIONS="halt_on_error=0 exitcode=0 log_path=" + log)
    threaded_run(opts, "multi-32-tsan", how, work, raw, rows, 8, "tsan", env)
    text = "".join(open(os.path.join(work, f), errors="replace").read()
                   for f in sorted(os.listdir(work)) if f.startswith("tsan."))
    known = known_files()
    ours = [os.path.join(os.path.realpath(opts.source), d) + "/" for d in ("host", "kernel", "runtime")]
    failures, libpd = [], {}
    for lines, paths, sites in tsan_reports(text):
        if any(p.startswith(tuple(ours)) for p in paths) or not sites or not sites <= known:
            failures.append("\n".join(lines))
            continue
        key = "%s in %s" % (lines[0].split("ThreadSanitizer: ")[1].split(" (pid")[0], ", ".join(sorted(sites)))
        libpd[key] = libpd.get(key, 0) + 1
    check(not failures, "%d ThreadSanitizer reports through velquist~'s code or libpd files not known for their "
          "own reports (tsan_known.txt):\n%s" % (len(failures), "\n\n".join(failures[:3])))
    print("ThreadSanitizer, %s, 8 threads: no report through host/, kernel/ or runtime/; libpd's own: %s"
          % (how, "; ".join("%d x %s" % (n, k) for k, n in sorted(libpd.items())) or "none"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--kivrun", default="kivrun", help="the kernel run outside Pd (tests/pd), for exact and tsan")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("case")
    p.add_argument("args", nargs="*")
    opts = p.parse_args()
    opts.build, opts.source, opts.kivrun = (os.path.abspath(p) for p in (opts.build, opts.source, opts.kivrun))
    opts.work = embed_dir(opts, "work")
    os.makedirs(opts.work, exist_ok=True)
    cases = {"libpd": case_libpd, "objects": case_objects, "apps": case_apps, "exact": case_exact,
             "tsan": case_tsan, "cxx": case_cxx}
    try:
        cases[opts.case](opts, *opts.args)
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
