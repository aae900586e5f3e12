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
# settings at load, DSP on, quit after `seconds` of logical time.
python3 - "$here/scripts" "$work" "$instances" "$((seconds * rate))" <<'PY'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import pdbatch
work, instances, frames = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
# name, object, its first signal inlet, settings
reverbs = [("baseline", None, 0, "bang"),
           ("velquist", "velquist~", 0, "bandwidth 0.7, damp 0.4, decay 0.8, diff 0.6, predelay 100, wet 0.5"),
           # plugin~'s first inlet is for control
           ("platex2", "plugin~ PlateX2", 1,
            "control bandwidth 0.7, control tail 0.8, control damping 0.4, control blend 0.5"),
           ("freeverb", "freeverb~", 0, "roomsize 0.8, damping 0.4, wet 0.5, dry 0.5")]
for name, obj, first, settings in reverbs:
    b = pdbatch.Batch(frames)
    noise = [b.obj("noise~"), b.obj("noise~")]
    message = b.msg(settings)
    b.at(0, message)
    for _ in range(instances if obj else 0):
        box = b.obj(obj)
        b.connect(message, 0, box, 0)
        for i, n in enumerate(noise):
            b.connect(n, 0, box, first + i)
    b.write(os.path.join(work, name + ".pd"))
PY

available() {  # name
    case "$1" in
        platex2) [ -e /usr/lib/pd/extra/plugin~/plugin~.pd_linux ] && [ -e /usr/lib/ladspa/caps.so ] ;;
        freeverb) [ -e /usr/lib/pd/extra/freeverb~/freeverb~.pd_linux ] ;;
        *) true ;;
    esac
}

run_once() {  # name -> seconds of wall-clock time
    local start end
    start="$(date +%s.%N)"
    pd -nogui -noaudio -nomidi -batch -stderr -r "$rate" -path "$build" -open "$work/$1.pd" >"$work/$1.log" 2>&1
    end="$(date +%s.%N)"
    python3 -c "print($end - $start)"
}

declare -A best
names=(baseline velquist platex2 freeverb)
echo "== Pd batch runs: $instances instances, ${seconds} s of stereo noise at $rate Hz, best of $reps"
for rep in $(seq 1 "$reps"); do
    for n in "${names[@]}"; do
        available "$n" || continue
        t="$(run_once "$n")"
        if [ -z "${best[$n]:-}" ] || python3 -c "import sys; sys.exit(0 if $t < ${best[$n]} else 1)"; then
            best[$n]="$t"
        fi
    done
done
for n in "${names[@]}"; do
    if [ -e "$work/$n.log" ] && grep -qi "couldn't create\|error" "$work/$n.log"; then
        echo "bench: the $n patch reported problems:"; cat "$work/$n.log"
    fi
done

python3 - "$kernel_ns" "$instances" "$seconds" "$rate" \
    "${best[baseline]}" "${best[velquist]}" "${best[platex2]:-}" "${best[freeverb]:-}" <<'PY'
import sys
kernel = [float(x) for x in sys.argv[1].split()]
kernel_ns, inst, secs, rate = kernel[0], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
base, times = float(sys.argv[5]), dict(zip(["velquist~", "PlateX2", "freeverb~"], sys.argv[6:9]))
frames = inst * secs * rate
ns = {k: (float(v) - base) / frames * 1e9 for k, v in times.items() if v}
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
    print("%-12s %10.3f %18.2f %15.3fx" % (k, float(times[k]), ns[k], share))
peers = [ns[k] for k in ["PlateX2", "freeverb~"] if k in ns]
if peers:
    cheaper = min(peers)
    print("velquist~ / cheaper peer: %.3f (goal <= 0.25, stretch <= 0.125)" % (ns["velquist~"] / cheaper))
PY
