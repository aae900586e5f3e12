#!/usr/bin/env bash
# Debian's Pd for an ARM architecture, for running under qemu-user, and the
# json-parser library to link against: downloaded and unpacked into
# ROOT (never installed: puredata-core is not multi-arch, and installing a
# foreign one would replace the machine's own Pd).
# Usage: scripts/cross/pd-arm.sh ARCH ROOT     (ARCH: arm64 or armhf)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/apt.sh"

arch=$1 root=$2
# Pd and the libraries it loads; the C library comes from the cross
# compiler's root (qemu -L). libjsonparser-dev for the build.
packages=(puredata-core libasound2 libjack-jackd2-0 libportaudio2 libopus0 libsamplerate0 libdb5.3
          libstdc++6 libgcc-s1 libjsonparser-dev)
stamp="$root/.unpacked"
want="${packages[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

ensure_architectures "$arch"
debs="$root.debs"
rm -rf "$root" "$debs"
mkdir -p "$debs"
# apt-get download writes into the current folder, as the calling user
# (its sandbox user cannot write a root-owned build folder).
# Package lists older than the archive name files it no longer has: then
# once more with fresh lists.
download() { (cd "$debs" && apt-get -o APT::Sandbox::User=root download "${packages[@]/%/:$arch}"); }
download || { apt_update && download; }
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
rm -rf "$debs"
[ -x "$root/usr/lib/puredata/bin/pd" ] || { echo "pd-arm: no usr/lib/puredata/bin/pd in $root" >&2; exit 1; }
echo "$want" >"$stamp"
echo "pd-arm: Debian's Pd for $arch is in $root"
