#!/bin/sh
# An app library (libvelquist_tilde.a, libvelquist_tilde64.a) defines one
# global symbol, velquist_tilde_setup, and its code reaches for nothing it
# defines itself elsewhere: no allocation operator, runtime, JSON or kernel
# name is left for the app's link to bind. No section group either: its
# signature would pair the archive's own copy of an inline variable with
# another library's.
set -eu
archive="$1"
global=$(nm -g --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
if [ "$global" != "velquist_tilde_setup" ]; then
    echo "$archive: global symbols other than velquist_tilde_setup:"
    echo "$global"
    exit 1
fi
defined=$(nm --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
undefined=$(nm -u "$archive" | awk 'NF == 2 { print $2 }' | sort -u)
inside=$(printf '%s\n' "$undefined" | grep -Fx -e "$defined" || true)
if [ -n "$inside" ]; then
    echo "$archive: undefined names the archive defines itself:"
    echo "$inside"
    exit 1
fi
ours=$(printf '%s\n' "$undefined" | grep -E '^(_Zn[wa]|_Zd[la]|_Z[0-9]+(sysmem_|my_mem|set_zero|kivlib_|json_)|kivlib_|json_|_ZN14velquist_tilde)' || true)
if [ -n "$ours" ]; then
    echo "$archive: left for the app to bind:"
    echo "$ours"
    exit 1
fi
if readelf -g "$archive" | grep -q COMDAT; then
    echo "$archive: section groups left"
    exit 1
fi
echo "$archive: global: $global; undefined: $(echo $undefined)"
