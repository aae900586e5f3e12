#!/usr/bin/env bash
# Builds the committed tree in a new minimal Debian 12 root that has only
# git and make, so that no package this machine happens to have can hide a
# missing install step. Needs root (debootstrap, chroot) and the Debian mirror;
# exits 77 (skipped) when not root, inside a chroot or outside a git checkout.
# Usage: fresh_root.sh SOURCE_DIR WORK_DIR
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: debootstrap and chroot need root"
    exit 77
fi
# Where / is no mount point (inside a chroot) no mount can be kept private.
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (inside a chroot?)"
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
# The root's mounts live in a mount namespace of their own (below), so none
# can be left behind here; --one-file-system keeps rm out of one all the same.
remove_root() { rm -rf --one-file-system -- "$root"; }
remove_root
trap remove_root EXIT

# in_namespace CMD...: runs CMD in a new mount and PID namespace, so that
# every mount it makes (debootstrap's own, /proc in the root) and every
# process it starts ends with it. unshare passes no signal on: a stopped
# test kills it, and with it the namespace, before the root is removed.
in_namespace() {
    unshare --mount --pid --fork --kill-child --propagation private "$@" &
    ns=$!
    trap 'kill -KILL "$ns" 2>/dev/null; exit 1' INT TERM HUP
    wait "$ns"
}

# The URIs apt on this machine uses, so that the root sees the same archive
# (or snapshot of it).
source "$src/scripts/private-apt.sh"
mirror=$(debian_uri bookworm)
security=$(debian_uri bookworm-security)

SECONDS=0
echo "== debootstrap --variant=minbase bookworm from $mirror"
in_namespace debootstrap --variant=minbase --include=git,make bookworm "$root" "$mirror" \
        >"$work/debootstrap.log" 2>&1 \
    || { tail -n 30 "$work/debootstrap.log"; echo "FAIL: debootstrap"; exit 1; }
t_bootstrap=$SECONDS
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
# No service starts inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

git clone -q "$src" "$root/velquist"
git -C "$root/velquist" checkout -q --detach "$commit"

# /proc and a pty instance for apt, mounted only in the namespace.
echo "== in the root: install the build set, make, make demo"
in_namespace sh -c '
    mount -t proc proc "$1/proc" &&
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts" &&
    mount --bind "$1/dev/pts/ptmx" "$1/dev/ptmx" &&
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        CI=true bash /velquist/tests/setup/in_root.sh' sh "$root"
echo "debootstrap ${t_bootstrap} s; in the root $((SECONDS - t_bootstrap)) s; in all ${SECONDS} s"
echo "fresh_root: ok"
