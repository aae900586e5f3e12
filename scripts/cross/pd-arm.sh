#!/usr/bin/env bash
# Debian's Pd for an ARM architecture, for running under qemu-user, and the
# json-parser library to link against, unpacked into ROOT (unpack-debs.sh;
# puredata-core is not multi-arch, and installing a foreign one would
# replace the machine's own Pd). The Pd is that of the machine's own Debian
# release.
# Usage: scripts/cross/pd-arm.sh ARCH ROOT     (ARCH: arm64 or armhf)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../private-apt.sh"
source "$here/unpack-debs.sh"

arch=$1 root=$2
# Pd and the libraries it loads; the C library comes from the cross
# compiler's root (qemu -L). libjsonparser-dev for the build.
packages=(puredata-core libasound2 libjack-jackd2-0 libportaudio2 libopus0 libsamplerate0 libdb5.3
          libstdc++6 libgcc-s1 libjsonparser-dev)
unpack_debs "$root" "$(. /etc/os-release && echo "$VERSION_CODENAME")" "$arch" "${packages[@]}"
[ -x "$root/usr/lib/puredata/bin/pd" ] || { echo "pd-arm: no usr/lib/puredata/bin/pd in $root" >&2; exit 1; }
