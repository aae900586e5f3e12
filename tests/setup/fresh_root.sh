#!/usr/bin/env bash
# Builds the committed tree in a new minimal Debian 12 root that has only
# git and make, so that no package this machine happens to have can hide a
# missing install step. Needs root (debootstrap, chroot) and the Debian mirror;
# exits 77 (skipped) when not root, inside a chroot or outside a git checkout.
# Usage: fresh_root.sh SOURCE_DIR WORK_DIR
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2
source "$src/scripts/debian-root.sh"
if why=$(roots_unavailable); then
    echo "SKIP: $why"
    exit 77
fi
if ! commit=$(git -C "$src" rev-parse --verify -q HEAD); then
    echo "SKIP: $src is not a git checkout"
    exit 77
fi
if [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
    echo "note: uncommitted changes are not part of this build"
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
root="$work/root"
trap 'remove_root "$root"' EXIT

SECONDS=0
echo "== debootstrap --variant=minbase bookworm"
make_root "$root" bookworm "$work/debootstrap.log" git make || { echo "FAIL: debootstrap"; exit 1; }
t_bootstrap=$SECONDS
# The root sees the same archive (or snapshot of it) as this machine.
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $(debian_uri bookworm) bookworm main
deb $(debian_uri bookworm) bookworm-updates main
deb $(debian_uri bookworm-security) bookworm-security main
SOURCES

git clone -q "$src" "$root/velquist"
git -C "$root/velquist" checkout -q --detach "$commit"

echo "== in the root: install the build set, make, make demo"
in_root "$root" bash /velquist/tests/setup/in_root.sh
echo "debootstrap ${t_bootstrap} s; in the root $((SECONDS - t_bootstrap)) s; in all ${SECONDS} s"
echo "fresh_root: ok"
