#!/bin/sh
# The Pd object exports the three snapshot functions and none of the JSON
# reader's or writer's symbols.
set -eu
object="$1"
symbols=$(nm -D --defined-only "$object" | awk '{print $NF}')
for name in kivlib_getstatesize kivlib_getstate kivlib_setstate; do
    echo "$symbols" | grep -qx "$name" || { echo "missing export: $name"; exit 1; }
done
if echo "$symbols" | grep -i json; then
    echo "JSON symbols exported from $object"
    exit 1
fi
echo "exports ok"
