#!/usr/bin/env bash
# Installs velquist~ as a Pd library folder: $PDLIBDIR/velquist~/ with the
# objects for Pd and for double-precision Pd (Pd64), the help and meta
# patches, the panel velquist.panel~ and its help patch, README.md, LICENSE
# and, under docs/, exactly the pictures the README shows.
# Usage: [PDLIBDIR=DIR] [OBJECT=FILE OBJECT64=FILE] scripts/install.sh BUILD_DIR
#   PDLIBDIR defaults to ~/.local/lib/pd/extra, OBJECT to
#   BUILD_DIR/velquist~.pd_linux, OBJECT64 to BUILD_DIR/velquist~.linux-<cpu>-64.so
#   (package.sh stages the other platforms' objects through them).
set -euo pipefail

build="${1:-build}"
root=$(cd "$(dirname "$0")/.." && pwd)
libdir="${PDLIBDIR:-$HOME/.local/lib/pd/extra}"
dest="$libdir/velquist~"

object64=${OBJECT64:-}
if [ -z "$object64" ]; then
    built=("$build"/velquist~.linux-*-64.so)
    object64=${built[0]}
fi
files=("${OBJECT:-$build/velquist~.pd_linux}" "$object64" "$root/pd/velquist~-help.pd"
       "$root/pd/velquist~-meta.pd" "$root/pd/velquist.panel~.pd" "$root/pd/velquist.panel~-help.pd"
       "$root/README.md" "$root/LICENSE")
for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "install: $f is missing (run make first)" >&2; exit 1; }
done
# The README's pictures: the targets of its ![...](docs/...) links.
mapfile -t pictures < <(grep -oE '!\[[^]]*\]\(docs/[^)]+\)' "$root/README.md" | sed -E 's/^.*\((docs\/[^)]+)\)$/\1/' | sort -u)
for f in "${pictures[@]}"; do
    [ -f "$root/$f" ] || { echo "install: $f, which README.md shows, is missing" >&2; exit 1; }
done

mkdir -p "$dest"
install -m 644 "${files[@]}" "$dest/"
rm -rf "$dest/docs"
for f in "${pictures[@]}"; do
    install -D -m 644 "$root/$f" "$dest/$f"
done
echo "install: velquist~ is in $dest"
echo "install: Pd looks in ~/.local/lib/pd/extra by itself; for another folder add it"
echo "         to Pd's search path (or start Pd with -path $libdir)"
