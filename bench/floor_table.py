#!/usr/bin/env python3
"""The floors under the kernel's time, from one run of velquist_bench with
repetitions (its JSON output): per row of the instance table (instances x
block), the kernel's ns per frame (BM_instances) beside the memory floor
(BM_memory_floor: the memory a block reads and writes, nothing else) and
the recursion floor (BM_recursion_floor: the serial feedback chain), and
the floors' share of the kernel's time.

Each figure is the median over the repetitions, with the lowest run in
brackets; where a row has four predelays (the kernel and the memory floor)
the figure is their range.

Usage: floor_table.py BENCH_JSON
"""

import json
import re
import statistics
import sys

ROWS = [(1, 64), (16, 64), (64, 64), (256, 64), (16, 16), (16, 1024)]


def runs(path):
    """{(benchmark, instances, predelay or None, block): [ns per frame of each run]}"""
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration" or "ns_per_frame" not in b or b.get("error_occurred"):
            continue
        args = dict(re.findall(r"(\w+):(\d+)", b["run_name"]))
        if "instances" not in args:
            continue
        name = b["run_name"].split("/")[0].split("::")[-1]
        key = (name, int(args["instances"]), int(args["predelay"]) if "predelay" in args else None,
               int(args["block"]))
        out.setdefault(key, []).append(b["ns_per_frame"])
    return out


def span(values, fmt="%.1f"):
    lo, hi = min(values), max(values)
    return fmt % lo if fmt % lo == fmt % hi else (fmt % lo) + "-" + (fmt % hi)


def main(argv):
    r = runs(argv[1])
    predelays = sorted({k[2] for k in r if k[0] == "BM_instances"})
    reps = min((len(v) for v in r.values()), default=0)
    print("Floors under the kernel: ns per stereo frame per instance, median of %d interleaved runs" % reps)
    print("(lowest run in brackets), over predelay %s where a row has them." %
          ", ".join(str(d) for d in predelays))
    print()
    print("| instances | block | kernel | memory floor | recursion floor | memory / kernel | both / kernel |")
    print("|---|---|---|---|---|---|---|")
    spreads = {"kernel": [], "memory floor": [], "recursion floor": []}
    for instances, block in ROWS:
        kernel = [r.get(("BM_instances", instances, d, block)) for d in predelays]
        memory = [r.get(("BM_memory_floor", instances, d, block)) for d in predelays]
        recursion = r.get(("BM_recursion_floor", instances, None, block))
        if not all(kernel) or not all(memory) or not recursion:
            print("| %d | %d | (missing) |" % (instances, block))
            continue
        for label, sets in (("kernel", kernel), ("memory floor", memory), ("recursion floor", [recursion])):
            spreads[label] += [max(v) / min(v) - 1 for v in sets]
        km = [statistics.median(v) for v in kernel]
        mm = [statistics.median(v) for v in memory]
        rm = statistics.median(recursion)
        print("| %d | %d | %s [%.1f] | %s [%.1f] | %.1f [%.1f] | %s | %s |" % (
            instances, block, span(km), min(min(v) for v in kernel), span(mm), min(min(v) for v in memory),
            rm, min(recursion), span([m / k for m, k in zip(mm, km)], "%.2f"),
            span([(m + rm) / k for m, k in zip(mm, km)], "%.2f")))
    print()
    print("spread of a figure's runs (highest / lowest - 1), typical and largest: " +
          ", ".join("%s %.0f %% and %.0f %%" % (k, 100 * statistics.median(v), 100 * max(v))
                    for k, v in spreads.items() if v))


if __name__ == "__main__":
    main(sys.argv)
