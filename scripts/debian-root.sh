#!/usr/bin/env bash
# Minimal Debian roots made with debootstrap, for what must run on a plain
# Debian of its own: the set-up tests and tools that need another release.
# Needs root. Every mount and process of a root lives in a mount and PID
# namespace of its own, so that nothing is left behind on the machine.
# Sourced, not run; needs private-apt.sh beside it.
#
#   roots_unavailable        prints why no root can be made here and
#                            succeeds, or fails when one can
#   make_root ROOT SUITE LOG [PACKAGE...]
#                            debootstrap --variant=minbase SUITE into ROOT,
#                            from the archive the system's apt uses, with
#                            PACKAGE... as well; no service starts in it; its
#                            apt sources are debootstrap's one line
#   in_root ROOT CMD...      CMD in ROOT, with /proc and a pty instance, a
#                            clean environment and CI=true
#   remove_root ROOT
source "$(dirname "${BASH_SOURCE[0]}")/private-apt.sh"

roots_unavailable() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "debootstrap and chroot need root"
        return 0
    fi
    # Where / is no mount point (inside a chroot) no mount can be kept private.
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "no private mount namespace here (inside a chroot?)"
        return 0
    fi
    if ! command -v debootstrap >/dev/null; then
        echo "no debootstrap (scripts/install-deps.sh test installs it)"
        return 0
    fi
    return 1
}

# in_namespace CMD...: CMD in a new mount and PID namespace, so that every
# mount it makes and every process it starts ends with it. unshare passes no
# signal on: a stopped caller kills it, and with it the namespace.
in_namespace() {
    unshare --mount --pid --fork --kill-child --propagation private "$@" &
    local ns=$!
    trap 'kill -KILL '"$ns"' 2>/dev/null; exit 1' INT TERM HUP
    wait "$ns"
    local rc=$?
    trap - INT TERM HUP
    return $rc
}

# The root's mounts live in its namespace, so none can be left behind here;
# --one-file-system keeps rm out of one all the same.
remove_root() { rm -rf --one-file-system -- "$1"; }

make_root() {
    local root=$1 suite=$2 log=$3 include=
    shift 3
    [ $# -eq 0 ] || include="--include=$(IFS=,; echo "$*")"
    remove_root "$root"
    local mirror
    mirror=$(debian_uri "$suite")
    in_namespace debootstrap --variant=minbase $include "$suite" "$root" "$mirror" >"$log" 2>&1 \
        || { tail -n 30 "$log" >&2; echo "debootstrap of $suite from $mirror failed" >&2; return 1; }
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

in_root() {
    local root=$1
    shift
    in_namespace sh -c '
        root=$1; shift
        mount -t proc proc "$root/proc" &&
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" &&
        mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" &&
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            CI=true "$@"' sh "$root" "$@"
}
