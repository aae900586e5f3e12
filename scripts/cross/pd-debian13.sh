#!/usr/bin/env bash
# Debian 13's Pd in both float sizes (puredata-core and puredata64-core) for
# one architecture, with Debian 13's C library and the libraries Pd loads,
# unpacked into ROOT (unpack-debs.sh). They need a newer C library than
# Debian 12's: they run from ROOT, amd64 through ROOT's own loader and the
# ARM ones under qemu-user with ROOT as its library root (platforms.py).
#   ROOT/usr/bin/puredata, ROOT/usr/bin/puredata64
# Usage: scripts/cross/pd-debian13.sh ARCH ROOT   (ARCH: amd64, arm64 or armhf)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../private-apt.sh"
source "$here/unpack-debs.sh"

arch=$1 root=$2
packages=(puredata-core puredata64-core libc6 libgcc-s1 libstdc++6 libasound2t64 libjack-jackd2-0 libportaudio2
          libopus0 libsamplerate0 libdb5.3t64)
unpack_debs "$root" trixie "$arch" "${packages[@]}"
# The programs name their loader as /lib or /lib64; Debian 13 keeps it in
# /usr, behind links that come with the base system, not with libc6.
for dir in lib lib64; do
    [ ! -d "$root/usr/$dir" ] || [ -e "$root/$dir" ] || ln -s "usr/$dir" "$root/$dir"
done
for program in puredata puredata64; do
    [ -x "$root/usr/bin/$program" ] || { echo "pd-debian13: no usr/bin/$program in $root" >&2; exit 1; }
done
