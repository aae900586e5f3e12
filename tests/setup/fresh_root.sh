#!/usr/bin/env bash
# Runs make targets as the first commands in a new minimal Debian root that
# has only git and make, so that no package this machine happens to have can
# hide a missing install step, and checks that they changed the root's apt
# sources, dpkg architectures, package lists and home in no way: installing
# Debian packages (and make install's folder) is the only change allowed.
# Needs root (debootstrap, chroot) and the Debian mirror; exits 77 (skipped)
# when not root, inside a chroot or outside a git checkout.
# Usage: fresh_root.sh SOURCE_DIR WORK_DIR SUITE SOURCES STEP...
#   SUITE     bookworm or trixie
#   SOURCES   the form of the root's apt sources:
#               lines    /etc/apt/sources.list, one-line entries: a deb-src
#                        line for the release, commented ones for the
#                        other suites
#               deb822   /etc/apt/sources.list.d/debian.sources only
#               both     the release in sources.list, its updates and
#                        security suites in debian.sources
#   STEP      what in_root.sh runs, in order (see there)
set -euo pipefail

src=$(cd "$1" && pwd)
work=$2 suite=$3 form=$4
shift 4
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

# The root's apt sources in form $form, from the same archive (or snapshot
# of it) as this machine's.
write_sources() {
    local main security
    main=$(debian_uri "$suite")
    security=$(debian_uri "$suite-security")
    rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d"/*
    case "$form" in
        lines)
            cat >"$root/etc/apt/sources.list" <<LINES
deb $main $suite main
deb-src $main $suite main
deb $main $suite-updates main
# deb-src $main $suite-updates main
deb $security $suite-security main
# deb-src $security $suite-security main
LINES
            ;;
        deb822|both)
            local suites="$suite $suite-updates"
            if [ "$form" = both ]; then
                echo "deb $main $suite main" >"$root/etc/apt/sources.list"
                suites="$suite-updates"
            fi
            cat >"$root/etc/apt/sources.list.d/debian.sources" <<STANZAS
Types: deb
URIs: $main
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
STANZAS
            ;;
        *) echo "fresh_root: unknown sources form $form" >&2; exit 2 ;;
    esac
}

# What the targets must leave as it was: the apt sources (every file under
# etc/apt/sources.list*, with its content), the dpkg architectures, the
# names of the package lists, and the user's home but for what make install
# puts there and the caches (fontconfig's, which wine writes).
root_state() {
    (cd "$root" && find etc/apt -path 'etc/apt/sources.list*' -type f -exec sha256sum {} + | sort -k 2)
    echo "architectures: $(in_root "$root" dpkg --print-foreign-architectures | tr '\n' ' ')"
    (cd "$root/var/lib/apt/lists" && find . -maxdepth 1 -type f ! -name lock | sort)
    local installed=(-e 'root/\.local' -e 'root/\.local/lib' -e 'root/\.local/lib/pd' -e 'root/\.local/lib/pd/extra'
                     -e 'root/\.local/lib/pd/extra/velquist~.*')
    (cd "$root" && find root -path root/.cache -prune -o -print | sort | grep -v -x "${installed[@]}")
}

SECONDS=0
echo "== debootstrap --variant=minbase $suite, apt sources: $form"
make_root "$root" "$suite" "$work/debootstrap.log" git make || { echo "FAIL: debootstrap"; exit 1; }
write_sources
# A user's system has its lists already.
in_root "$root" apt-get -qq update || { echo "FAIL: apt-get update in the root"; exit 1; }
root_state >"$work/before.txt"
t_root=$SECONDS

git clone -q "$src" "$root/velquist"
git -C "$root/velquist" checkout -q --detach "$commit"

echo "== in the root: $*"
in_root "$root" bash /velquist/tests/setup/in_root.sh "$@"
root_state >"$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt"; then
    echo "FAIL: the targets changed the root's apt sources, architectures, lists or home (above)"
    exit 1
fi
echo "the root made in ${t_root} s; in the root $((SECONDS - t_root)) s; in all ${SECONDS} s"
echo "fresh_root: ok"
