#!/usr/bin/env bash
# Runs one robustness patch in Pd batch mode, plainly or under valgrind, and
# checks what it left: Pd's exit status, the console, the standard streams,
# the recorded outputs and, under valgrind, every error and definite or
# possible leak whose stack passes through the object.
#
#   run_pd.sh PATCH MODE OBJDIR SRCDIR WAVCHECK PD VALGRIND [NAME=VALUE...]
#
# PATCH is values, memory, lifetime or oom (PATCH.pd beside this script); MODE is
# plain or valgrind; OBJDIR holds velquist~.pd_linux; SRCDIR is the source
# tree, whose files name the object's frames in valgrind's stacks. Each
# NAME=VALUE replaces @NAME@ in the patch.
#
# oom runs the patch once for each K from FROM to TO, with PRELOAD (the
# fail_malloc library) making the K-th allocation of the object fail:
# creation makes 32 (the record, an object and its storage per line, the
# parameter table), and so does each of the patch's rebuilds.
set -u

patch=$1 mode=$2 objdir=$3 srcdir=$4 wavcheck=$5 pd=$6 valgrind=$7
shift 7
here=$(cd "$(dirname "$0")" && pwd)
for kv in "$@"; do declare "arg_${kv%%=*}=${kv#*=}"; done

if [ "$patch" = oom ] && [ -z "${arg_K:-}" ]; then
    bad=0
    for ((k = ${arg_FROM:?}; k <= ${arg_TO:?}; ++k)); do
        out=$(bash "$0" "$patch" "$mode" "$objdir" "$srcdir" "$wavcheck" "$pd" "$valgrind" "$@" K=$k 2>&1) || {
            echo "$out"
            bad=$((bad + 1))
        }
    done
    echo "robust oom: $bad of $((arg_TO - arg_FROM + 1)) runs failed"
    [ "$bad" -eq 0 ]
    exit
fi

work=$PWD/robust-pd-$patch-$mode${arg_TAG:+-$arg_TAG}${arg_K:+-$arg_K}
rm -rf "$work" && mkdir -p "$work" || exit 1
cd "$work" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Wall-clock milliseconds Pd waits after the recording for writesf~ to
# write it out.
script=(-e 's/\r$//' -e "s/@LINGER@/${arg_LINGER:-2000}/g")
for kv in "$@"; do script+=(-e "s|@${kv%%=*}@|${kv#*=}|g"); done
sed "${script[@]}" "$here/$patch.pd" >"$patch.pd"
if grep -q '@[A-Z]*@' "$patch.pd"; then
    echo "unfilled placeholders in $patch.pd: $(grep -o '@[A-Z]*@' "$patch.pd" | sort -u | tr '\n' ' ')"
    exit 1
fi

run=("$pd" -nogui -noaudio -nomidi -batch -stderr -path "$objdir" -open "$patch.pd")
if [ "$mode" = valgrind ]; then
    if ! command -v "$valgrind" >/dev/null 2>&1; then
        echo "valgrind not found ($valgrind)"
        exit 1
    fi
    # Fair scheduling lets writesf~'s disk thread run beside the busy main thread.
    run=("$valgrind" --fair-sched=yes --error-limit=no --leak-check=full --show-leak-kinds=definite,possible
         --errors-for-leak-kinds=definite,possible --num-callers=50 --fullpath-after= --log-file=valgrind.log "${run[@]}")
fi
if [ "$patch" = oom ]; then
    run=(env "LD_PRELOAD=${arg_PRELOAD:?}" "ROBUST_FAIL_NTH=${arg_K:?}" "${run[@]}")
fi
# writesf~ finishes its file from its own thread; on a loaded machine Pd
# can quit before that thread has written the header. That says nothing
# about the object, so such a run is made again (at most three times).
for attempt in 1 2 3; do
    rm -f "$patch.wav"
    "${run[@]}" >stdout.txt 2>stderr.txt
    status=$?
    "$wavcheck" "$patch.wav" >/dev/null 2>&1 && break
    echo "note: $patch.wav incomplete after run $attempt (the recorder's thread was late)"
done

[ "$status" -eq 0 ] || fail "Pd exited with status $status"
grep -qx 'robust: done' stderr.txt || fail "the patch did not reach its end ('robust: done' missing)"

# count FILE EXTENDED-REGEX: lines of FILE matching the whole line
count() { grep -cxE -- "$2" "$1"; }
expect_count() {
    local got
    got=$(count "$1" "$2")
    [ "$got" -eq "$3" ] || fail "$1: $got lines matching '$2', expected $3"
}
expect_some() { [ "$(count "$1" "$2")" -gt 0 ] || fail "$1: no line matching '$2'"; }
wav() { "$wavcheck" "$@" || fail "wavcheck $*"; }

case $patch in
values)
    wav values.wav frames $((48128 + ${arg_SETTLE:?}))
    if [ "$mode" = plain ]; then
        # After the hostile end the tail dies away to the offset of wet 0.7.
        wav values.wav far "-${arg_SETTLE:?}" "-$((arg_SETTLE - 9000))" 0.212121 0.001 near -44100 -1 0.212121 1e-5
    fi
    expect_some stderr.txt 'velquist~ does not recognize the parameter Decay\. Send a bang to this object to see recognized parameters\.'
    expect_some stderr.txt 'velquist~ does not recognize the parameter symbol\..*'
    expect_some stderr.txt 'velquist~ new sample rate: -?nan'
    expect_some stderr.txt 'velquist~ new sample rate: -inf'
    expect_some stderr.txt 'velquist~ samplerate: -?nan, blocksize: 64'
    expect_some stderr.txt 'velquist~ new block size: inf'
    expect_some stderr.txt 'velquist~ new block size: -?nan'
    expect_some stderr.txt "error: bad arguments for message 'pdsr' to object 'velquist~'"
    # Fifteen "bang"s, each report with its eight "param:" lines.
    expect_count stderr.txt 'kiv-ext wrapper v0\.7\.0' 15
    expect_count stderr.txt 'param: .*' $((15 * 8))
    ;;
memory)
    # pdsr 4e+07, 3.4e+38 and 1e+39: three sample-rate lines each.
    expect_count stdout.txt 'warning: constraining \[data\] to < 256MB' 9
    expect_count stdout.txt '.*' 9
    expect_count stderr.txt 'delay memory size error' 9
    expect_some stderr.txt 'velquist~ samplerate: inf, blocksize: 64'
    # Silent while the predelay line has no memory, reverberant at 44100.
    wav memory.wav frames 176448 silent 0 44096 loud 52288 88192 0.01 silent 88192 132352 loud 140544 176448 0.01
    ;;
lifetime)
    wav lifetime.wav frames $((64 * (${arg_REBUILDS:?} + ${arg_CYCLES:?})))
    expect_count stderr.txt 'velquist~ new sample rate: [0-9]+' $((${arg_REBUILDS:?} + ${arg_CYCLES:?}))
    ;;
oom)
    # Allocation K of phase K / 32 (creation, first rebuild, second
    # rebuild) fails; the third rebuild always finds memory.
    phase=$(((arg_K - 1) / 32)) j=$(((arg_K - 1) % 32 + 1)) len=22016
    no_kernel=0 no_data=0 no_storage=0
    if [ "$j" -eq 1 ] || [ "$j" -eq 32 ]; then
        no_kernel=1
    elif [ $((j % 2)) -eq 0 ]; then
        no_data=1
    else
        no_storage=1
    fi
    expect_count stderr.txt 'velquist~: the reverb could not be created \(out of memory\)' $no_kernel
    expect_count stderr.txt 'failed to acquire data' $no_data
    expect_count stderr.txt 'allocating \[data\]: out of memory' $no_storage
    expect_count stderr.txt 'delay memory size error' $no_storage
    expect_count stdout.txt '.*' 0
    # Without a kernel the box is silent; the last kernel reverberates.
    checks=(frames $((4 * len)) loud $((3 * len + 8192)) $((4 * len)) 0.01)
    [ "$no_kernel" -eq 1 ] && checks+=(silent $((phase * len)) $(((phase + 1) * len)))
    wav oom.wav "${checks[@]}"
    ;;
*)
    echo "unknown patch $patch"
    exit 1
    ;;
esac

# An object built with the undefined-behaviour checks reports here.
expect_count stderr.txt '.*runtime error.*' 0

# Kernel and runtime messages only where a test asks for them.
if [ "$patch" != memory ] && [ "$patch" != oom ]; then
    expect_count stderr.txt '(failed to acquire data|delay memory size error|allocating \[data\]: out of memory)' 0
fi

if [ "$mode" = valgrind ]; then
    if ! grep -q 'ERROR SUMMARY' valgrind.log; then
        fail "valgrind left no summary"
    else
        # Records are separated by a bare "==PID== " line; keep those whose
        # stack passes through the object or the sources it is built from.
        awk -v obj="$objdir/velquist~.pd_linux" -v src="$srcdir/" '
            /^==[0-9]+== *$/ { if (rec != "" && hit) { print rec; print "" } rec = ""; hit = 0; next }
            { rec = rec $0 "\n" }
            /(at|by) 0x[0-9A-Fa-f]+:/ { if (index($0, obj) || index($0, src)) hit = 1 }
            END { if (rec != "" && hit) print rec }
        ' valgrind.log >through_object.txt
        if [ -s through_object.txt ]; then
            fail "valgrind found errors or leaks through the object:"
            cat through_object.txt
        fi
        grep -E 'ERROR SUMMARY|definitely lost|possibly lost' valgrind.log
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "---- last lines of Pd's standard error ($work/stderr.txt)"
    tail -n 20 stderr.txt
    exit 1
fi
echo "robust $patch ($mode): ok"
# The many runs of oom keep only what failed.
if [ -n "${arg_K:-}" ]; then
    cd .. && rm -rf "$work"
fi
