#!/usr/bin/env python3
"""Instructions per block of the kernel's perform, counted by valgrind's
callgrind on rows of the kernel benchmark's instance table (BM_instances):
only the calls from the timed loop count, not the warm-up's
(Instances::warm_up is out of line for that). The counts do not depend on
the machine's load, so they show a change to the audio path to well
within 1 %.

Usage: instructions.py BENCH_BINARY [ROW ...]
  ROW is instances:predelay:block (default: the table's rows at predelay 0
  and 100 in blocks of 16, 64 and 1024: one instance in blocks of 64, 16
  in the others).
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROWS = ["16:0:16", "16:100:16", "1:0:64", "1:100:64", "16:0:1024", "16:100:1024"]
CALLER = "BM_instances(benchmark::State&)"
CALLEE = "kiv_exported::perform("


def timed_calls(out_file):
    """(calls, instructions) of perform from the benchmark's timed loop."""
    text = subprocess.run(["callgrind_annotate", "--tree=caller", "--inclusive=yes", out_file],
                          check=True, capture_output=True, text=True).stdout
    callers = []
    for line in text.splitlines():
        if " < " in line:
            callers.append(line)
            continue
        if " *  " in line and CALLEE in line:
            for c in callers:
                calls = re.search(r"\(([\d,]+)x\)", c)
                if CALLER in c and calls:
                    return int(calls.group(1).replace(",", "")), int(c.split()[0].replace(",", ""))
        callers = []
    raise RuntimeError("no calls of perform from " + CALLER)


def measure(binary, row):
    instances, predelay, block = row.split(":")
    pattern = "^BM_instances/instances:%s/predelay:%s/block:%s$" % (instances, predelay, block)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary,
                        "--benchmark_filter=" + pattern, "--benchmark_min_time=0.05"],
                       check=True, capture_output=True)
        return timed_calls(out)


def main(argv):
    binary, rows = argv[1], argv[2:] or ROWS
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda row: measure(binary, row), rows))
    print("Instructions of perform per block, the timed loop only (valgrind callgrind):")
    print()
    print("| instances:predelay:block | per block | per frame |")
    print("|---|---|---|")
    for row, (calls, instructions) in zip(rows, results):
        per_block = instructions / calls  # a call is one block of one instance
        print("| %s | %.1f | %.2f |" % (row, per_block, per_block / int(row.split(":")[2])))


if __name__ == "__main__":
    main(sys.argv)
