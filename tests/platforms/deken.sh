#!/usr/bin/env bash
# Debian 13's deken tool repacks each of our packages: every package of
# PACKAGES (file names in it) is unpacked into a Debian 13 root, where
# `deken package` makes it again from the folder velquist~/, unsigned;
# what it writes comes to OUT/NAME (NAME without .dek). The root is made
# once, as CROSS/deken-root (needs hy 1.0, which Debian 12 lacks). Exit 77
# where no root can be made.
# Usage: tests/platforms/deken.sh CROSS PACKAGES OUT VERSION NAME.dek...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/debian-root.sh"

cross=$1 packages=$2 out=$3 version=$4
shift 4
if reason=$(roots_unavailable); then
    echo "deken: skipped: $reason"
    exit 77
fi

root="$cross/deken-root"
stamp="$root/.velquist-deken"
# debootstrap does not resolve virtual packages: python3-cffi-backend
# provides the interface python3-cryptography needs.
want="trixie deken python3-cffi-backend"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    make_root "$root" trixie "$cross/deken-root.log" deken python3-cffi-backend
    echo "$want" >"$stamp"
fi

rm -rf "$root/work"
mkdir -p "$root/work"
for name in "$@"; do
    mkdir "$root/work/${name%.dek}"
    unzip -q "$packages/$name" -d "$root/work/${name%.dek}"
done
# One root session for all of them. deken asks before it runs as root,
# unless told not to.
in_root "$root" sh -c '
    version=$1; shift
    for name in "$@"; do
        dir="/work/${name%.dek}"
        mkdir "$dir/out"
        (cd "$dir" && DEKEN_ROOT=yes deken package --version "$version" --no-sign-gpg --output-dir "$dir/out" velquist~) \
            >"$dir/deken.log" 2>&1 || { cat "$dir/deken.log"; exit 1; }
    done' sh "$version" "$@"
for name in "$@"; do
    rm -rf "${out:?}/${name%.dek}"
    mkdir -p "$out"
    cp -r "$root/work/${name%.dek}/out" "$out/${name%.dek}"
done
