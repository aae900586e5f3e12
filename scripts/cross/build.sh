#!/usr/bin/env bash
# Builds velquist~ for the other platforms, each into its own tree under
# BUILD_DIR/cross/, with what those builds and their tests need, installed
# or made once and skipped when present:
#   cross compilers, qemu-user and wine (Debian packages)
#   root-arm64/, root-armhf/   Debian's Pd and json-parser for arm64 and
#                              armhf, unpacked (pd-arm.sh)
#   root-windows/              Pd for Windows and json-parser, built from
#                              Debian's source with mingw-w64 (pd-windows.sh)
#   debian13-amd64/, debian13-arm64/, debian13-armhf/
#                              Debian 13's Pd and Pd64 with Debian 13's C
#                              library, unpacked (pd-debian13.sh)
#   pd-source/                 Pd and Pd64 for Linux x86-64 and Windows, built
#                              from the source release VELQUIST_PD_SOURCE
#                              names (a pure-data-VERSION.tar.gz), when it
#                              names one (pd-source.sh)
#   wineprefix/                wine's own Windows folder for the tests
#   linux-arm64/, linux-armv7/, windows-amd64/   the builds (velquist~ and
#                              the test probe fpprobe~, in both float sizes)
# Usage: [VELQUIST_PD_SOURCE=TARBALL] scripts/cross/build.sh BUILD_DIR [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$1/cross"
cross=$(cd "$1/cross" && pwd)
jobs=${2:-2}

bash "$root/scripts/install-deps.sh" cross
bash "$here/pd-arm.sh" arm64 "$cross/root-arm64"
bash "$here/pd-arm.sh" armhf "$cross/root-armhf"
bash "$here/pd-windows.sh" "$cross/root-windows" "$jobs"
for arch in amd64 arm64 armhf; do
    bash "$here/pd-debian13.sh" "$arch" "$cross/debian13-$arch"
done
if [ -n "${VELQUIST_PD_SOURCE:-}" ]; then
    bash "$here/pd-source.sh" "$VELQUIST_PD_SOURCE" "$cross/pd-source" "$jobs"
else
    echo "cross: VELQUIST_PD_SOURCE names no Pd source release: the tests in Pd built from it are skipped"
fi

# Without winemenubuilder, which would add menu folders to the user's home.
if [ ! -f "$cross/wineprefix/system.reg" ]; then
    WINEPREFIX="$cross/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
        "$(command -v wine64 || echo /usr/lib/wine/wine64)" wineboot --init </dev/null >"$cross/wineboot.log" 2>&1
fi

for target in linux-arm64:root-arm64 linux-armv7:root-armhf windows-amd64:root-windows; do
    tree=${target%%:*}
    cmake -S "$root" -B "$cross/$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$tree.cmake" \
        -DVELQUIST_CROSS_ROOT="$cross/${target#*:}" >"$cross/$tree.configure.log" \
        || { cat "$cross/$tree.configure.log"; exit 1; }
    cmake --build "$cross/$tree" -j "$jobs"
done
