#!/usr/bin/env python3
"""Cache misses per frame of the kernel (BM_instances) beside those of the
memory floor (BM_memory_floor), simulated by valgrind (callgrind with its
cache simulation, which is cachegrind's) for a 32 KB first level and, as
the last level, the 32 MB third or the 512 KB second. Callgrind keeps the
cost of each call site apart, so only the calls from each benchmark's timed
loop count, not the warm-up's (Instances::warm_up is out of line for that).
The counts do not depend on the machine's load.

Usage: floor_misses.py BENCH_BINARY [ROW ...]
  ROW is instances:predelay:block (default: every row of the instance
  table at predelay 100).
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROWS = ["1:100:64", "16:100:64", "64:100:64", "256:100:64", "16:100:16", "16:100:1024"]
LEVELS = [("32 MB", "33554432,16,64"), ("512 KB", "524288,8,64")]
# The function each benchmark calls per instance per block, and the events
# callgrind lists (in this order with --cache-sim=yes).
CALLS = {"BM_instances": "kiv_exported::perform(", "BM_memory_floor": "memory_floor_block("}
EVENTS = ["Ir", "Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw"]


def arcs(out_file):
    """{benchmark: (calls, {event: count})} for the calls from its loop."""
    text = subprocess.run(["callgrind_annotate", "--tree=caller", "--inclusive=yes", out_file],
                          check=True, capture_output=True, text=True).stdout
    found = {}
    callers = []
    for line in text.splitlines():
        if " < " in line or line.lstrip().startswith("<"):
            callers.append(line)
            continue
        if " *  " in line:
            for bench, callee in CALLS.items():
                if callee in line:
                    for c in callers:
                        m = re.search(r"\(([\d,]+)x\)", c)
                        if bench + "(benchmark::State&)" in c and m:
                            counts = re.findall(r"([\d,]+|\.)\s+(?:\([^)]*\)\s+)?", c.split("<")[0])
                            values = [int(v.replace(",", "")) if v != "." else 0 for v in counts][:len(EVENTS)]
                            found[bench] = (int(m.group(1).replace(",", "")), dict(zip(EVENTS, values)))
        callers = []
    return found


def measure(binary, row, level):
    instances, predelay, block = row.split(":")
    pattern = "BM_(instances|memory_floor)/instances:%s/predelay:%s/block:%s$" % (instances, predelay, block)
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--cache-sim=yes", "--I1=32768,8,64", "--D1=32768,8,64",
                        "--LL=" + level[1], "--callgrind-out-file=" + out, binary,
                        "--benchmark_filter=" + pattern, "--benchmark_min_time=0.2"],
                       check=True, capture_output=True)
        return arcs(out)


def main(argv):
    binary, rows = argv[1], argv[2:] or ROWS
    jobs = [(row, level) for row in rows for level in LEVELS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda j: measure(binary, *j), jobs))
    print("Per stereo frame per instance, the timed loop only (valgrind callgrind, cache simulation):")
    print("first level 32 KB, 8-way; last level as given; kernel / memory floor.")
    print()
    print("| instances:predelay:block | last level | instructions | D1 misses | last-level misses |")
    print("|---|---|---|---|---|")
    for (row, level), found in zip(jobs, results):
        frames = {b: calls * int(row.split(":")[2]) for b, (calls, _) in found.items()}

        def per_frame(events):
            return " / ".join("%.2f" % (sum(found[b][1][e] for e in events) / frames[b]) if b in found else "-"
                              for b in CALLS)

        print("| %s | %s | %s | %s | %s |" % (row, level[0], per_frame(["Ir"]), per_frame(["D1mr", "D1mw"]),
                                              per_frame(["DLmr", "DLmw"])))


if __name__ == "__main__":
    main(sys.argv)
