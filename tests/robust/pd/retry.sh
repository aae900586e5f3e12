#!/usr/bin/env bash
# retry.sh N COMMAND...: runs COMMAND up to N times until it succeeds.
# For the Pd runs that record through writesf~: its disk thread can fall
# behind batch mode on a loaded machine and drop a stretch of the file. The
# object itself is deterministic, so a fault of its own fails every time.
n=$1
shift
for ((i = 1; i <= n; ++i)); do
    "$@" && exit 0
    echo "retry: run $i of $n failed"
done
exit 1
