#!/usr/bin/env bash
# Speed of velquist~: the kernel benchmark, then 16 instances of velquist~
# and of two other reverbs Pd users run (a plate reverb plug-in hosted by
# [plugin~ PlateX2], and freeverb~), each in Pd batch mode on stereo noise
# for 60 s of audio at 44100 Hz, minus the same patch without reverbs.
# Usage: scripts/bench.sh BUILD_DIR   (REPS=n for repetitions, default 5)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
reps="${REPS:-5}"
instances=16
seconds=60
rate=44100

bash "$here/scripts/install-deps.sh" build demo bench || echo "bench: could not install the peer reverbs; measuring what is there"

cmake --build "$build" --target velquist_bench velquist_pd >/dev/null

echo "== kernel benchmark (perform, 64-sample blocks, 44100 Hz)"
kernel_json="$(mktemp)"
work="$(mktemp -d)"
trap 'rm -rf "$work" "$kernel_json"' EXIT
"$build/bench/velquist_bench" --benchmark_out="$kernel_json" --benchmark_out_format=json
kernel_ns="$(python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
want = {"BM_perform/64": None, "BM_perform_sse2/64": None, "BM_perform_16_instances": None}
for b in d["benchmarks"]:
    for k in want:
        if b["name"].split("/min_time")[0] == k:
            want[k] = b["ns_per_frame"]
print(" ".join("%.2f" % (v if v is not None else float("nan")) for v in want.values()))
' "$kernel_json")"

# One patch per reverb: two noise~ into every instance, the reverb's
# settings at load, DSP on, quit after `seconds` of logical time. Each runs
# `reps` times in Pd batch mode; the best wall-clock time counts.
echo "== Pd batch runs: $instances instances, ${seconds} s of stereo noise at $rate Hz, best of $reps"
python3 - "$here/scripts" "$build" "$work" "$kernel_ns" "$instances" "$seconds" "$rate" "$reps" <<'PY'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import pdbatch
build, work = sys.argv[2], sys.argv[3]
kernel = [float(x) for x in sys.argv[4].split()]
inst, secs, rate, reps = (int(a) for a in sys.argv[5:9])
frames = inst * secs * rate
# name, object, its first signal inlet, settings, the files it needs
reverbs = [("baseline", None, 0, "bang", []),
           ("velquist~", "velquist~", 0, "bandwidth 0.7, damp 0.4, decay 0.8, diff 0.6, predelay 100, wet 0.5", []),
           # plugin~'s first inlet is for control
           ("PlateX2", "plugin~ PlateX2", 1,
            "control bandwidth 0.7, control tail 0.8, control damping 0.4, control blend 0.5",
            ["/usr/lib/pd/extra/plugin~/plugin~.pd_linux", "/usr/lib/ladspa/caps.so"]),
           ("freeverb~", "freeverb~", 0, "roomsize 0.8, damping 0.4, wet 0.5, dry 0.5",
            ["/usr/lib/pd/extra/freeverb~/freeverb~.pd_linux"])]
patches = {}
for name, obj, first, settings, needs in reverbs:
    if not all(os.path.exists(f) for f in needs):
        continue
    b = pdbatch.Batch(secs * rate)
    noise = [b.obj("noise~"), b.obj("noise~")]
    message = b.msg(settings)
    b.at(0, message)
    for _ in range(inst if obj else 0):
        box = b.obj(obj)
        b.connect(message, 0, box, 0)
        for i, n in enumerate(noise):
            b.connect(n, 0, box, first + i)
    patches[name] = os.path.join(work, name.strip("~") + ".pd")
    b.write(patches[name])
best, runs = {}, {}
for _ in range(reps):
    for name, patch in patches.items():
        runs[name] = pdbatch.run(patch, paths=[build], rate=rate, timeout=3600)
        best[name] = min(best.get(name, float("inf")), runs[name].seconds)
for name, r in runs.items():
    if r.rc != 0 or r.errors():
        print("bench: the %s patch reported problems:\n%s%s" % (name, r.out, r.err))

base = best["baseline"]
ns = {k: (t - base) / frames * 1e9 for k, t in best.items() if k != "baseline"}
print()
print("kernel benchmark (64-sample blocks, ns per stereo frame): %.2f best vector path, %.2f SSE2 path, "
      "%.2f with 16 instances in turn" % (kernel[0], kernel[1], kernel[2]))
print("Pd baseline (noise only): %.3f s" % base)
print("%-12s %10s %18s %16s" % ("reverb", "run (s)", "ns/frame/instance", "velquist~ share"))
for k in ["velquist~", "PlateX2", "freeverb~"]:
    if k not in ns:
        print("%-12s %10s %18s %16s" % (k, "-", "not available", "-"))
        continue
    share = ns["velquist~"] / ns[k] if ns[k] > 0 else float("nan")
    print("%-12s %10.3f %18.2f %15.3fx" % (k, best[k], ns[k], share))
peers = [ns[k] for k in ["PlateX2", "freeverb~"] if k in ns]
if peers:
    cheaper = min(peers)
    print("velquist~ / cheaper peer: %.3f (goal <= 0.25, stretch <= 0.125)" % (ns["velquist~"] / cheaper))
PY
