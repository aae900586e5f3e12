#!/usr/bin/env python3
"""The record of the kernel's output (record.txt), checked on the object in
Pd: each case marked for Pd (kivrecord pd-cases) played through velquist~ in
Pd in batch mode, at the case's sample rate and, reblocked where the case
says, in its blocks, with its messages sent at their samples; the SHA-256 of
what tabwrite~ recorded must be the record's.

  record_pd.py --kivrecord TOOL --record RECORD --objdir DIR [--pd PD] --work DIR

kivrecord has made sure that these cases give the record's bits in Pd's
floating-point mode and that tabwrite~ keeps every one of them.
"""

import argparse
import array
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "pd"))
from pdbatch import Failure, check, first_difference, fresh_folder, recorded, run  # noqa: E402
from pdtest import Event, expect_in_range, read_stereo, sound_patch  # noqa: E402


def read_record(path):
    """{case: digest} of the record."""
    with open(path) as f:
        rows = [line.split() for line in f if line.strip() and not line.startswith("#")]
    return {name: digest for name, digest in rows}


def read_case(path):
    """(rate, block, frames, [Event]) of a case.txt of kivrecord."""
    info, events = {}, []
    with open(path) as f:
        for line in f:
            key, rest = line.rstrip("\n").split(" ", 1)
            if key == "at":
                at, text = rest.split(" ", 1)
                events.append(Event(int(at), text))
            else:
                info[key] = int(float(rest))
    return info["rate"], info["block"], info["frames"], events


def digest(samples):
    a = array.array("f", samples)
    if sys.byteorder != "little":
        a.byteswap()
    return hashlib.sha256(a.tobytes()).hexdigest()


def first_difference(got, kernel):
    """Where Pd's recording first differs from the kernel's output as
    tabwrite~ records it, or None."""
    want = recorded(kernel)
    i = first_difference(got, want)
    if i is None:
        return None if len(got) == len(want) else "%d samples recorded, %d computed" % (len(got), len(want))
    return "out%d sample %d: Pd %r, kernel %r" % (i % 2 + 1, i // 2, got[i], want[i])


def check_case(opts, name, want):
    work = fresh_folder(os.path.join(opts.work, name))
    subprocess.run([opts.kivrecord, "case", name, work], check=True)
    rate, block, frames, events = read_case(os.path.join(work, "case.txt"))
    patch = os.path.join(work, "record.pd")
    sound_patch(patch, frames, events, block=None if block == 64 else block)
    r = run(patch, pd=opts.pd, paths=[opts.objdir], rate=rate)
    r.expect_clean()
    got = read_stereo(os.path.join(work, "out.wav"))
    expect_in_range(work, name)
    have = digest(got)
    if have == want:
        return None
    kernel = array.array("f")
    with open(os.path.join(work, "kernel.raw"), "rb") as f:
        kernel.frombytes(f.read())
    where = first_difference(got, kernel)
    return ("case %s in Pd: digest %s, the record has %s; %s (%s)"
            % (name, have, want, "first difference from the kernel at " + where if where else
               "the kernel gives the same: the kernel is not the record's (record_kernel says more)", work))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kivrecord", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--objdir", required=True, help="directory of velquist~.pd_linux")
    ap.add_argument("--pd", default=shutil.which("pd") or "pd")
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    opts.objdir, opts.work = os.path.abspath(opts.objdir), os.path.abspath(opts.work)
    os.makedirs(opts.work, exist_ok=True)
    record = read_record(opts.record)
    names = subprocess.run([opts.kivrecord, "pd-cases"], check=True, capture_output=True, text=True).stdout.split()
    try:
        check(names, "kivrecord marks no case for Pd")
        missing = [n for n in names if n not in record]
        check(not missing, "cases not in the record: %s (scripts/record.sh writes it)" % " ".join(missing))
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 2)) as pool:
            faults = [f for f in pool.map(lambda n: check_case(opts, n, record[n]), names) if f]
    except Failure as e:
        print("FAIL record_pd: %s" % e)
        return 1
    for f in faults:
        print("record: " + f)
    if faults:
        return 1
    print("record: %d cases in Pd as recorded" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
