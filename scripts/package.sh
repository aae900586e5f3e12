#!/usr/bin/env bash
# Builds the deken packages into BUILD_DIR/package/, each with its .sha256:
#   velquist~[v0.7.0](<OS>-<arch>-32).dek  one folder velquist~/ with the object,
#                                          help and meta patches, README.md, LICENSE
#                                          and docs/ (what make install makes);
#                                          for this machine (Linux-amd64) and for
#                                          Linux-arm64, Linux-armv7 and Windows-amd64
#                                          (the trees scripts/cross/build.sh makes)
#   velquist~[v0.7.0](Sources).dek         the tracked source tree at HEAD
# Usage: scripts/package.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/package)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=0.7.0
out="${2:-$build/package}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

bash "$root/scripts/install-deps.sh" cross

case "$(uname -m)" in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    i?86) arch=i386 ;;
    armv7l) arch=armv7 ;;
    *) arch=$(uname -m) ;;
esac
# Deken's platform names; -32: Pd's float size, as this object needs.
# Each entry: platform, object, the strip of its binutils.
platforms=("Linux-$arch-32" "$build/velquist~.pd_linux" strip
           Linux-arm64-32 "$build/cross/linux-arm64/velquist~.pd_linux" aarch64-linux-gnu-strip
           Linux-armv7-32 "$build/cross/linux-armv7/velquist~.pd_linux" arm-linux-gnueabihf-strip
           Windows-amd64-32 "$build/cross/windows-amd64/velquist~.dll" x86_64-w64-mingw32-strip)
for ((i = 0; i < ${#platforms[@]}; i += 3)); do
    [ -f "${platforms[i + 1]}" ] || {
        echo "package: ${platforms[i + 1]} is missing (make package builds every platform)" >&2; exit 1; }
done
sources="$out/velquist~[v$version](Sources).dek"
written=()

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for ((i = 0; i < ${#platforms[@]}; i += 3)); do
    binary="$out/velquist~[v$version](${platforms[i]}).dek"
    rm -rf "$stage/velquist~"
    # The folder make install makes, with this platform's object.
    PDLIBDIR="$stage" OBJECT="${platforms[i + 1]}" bash "$root/scripts/install.sh" "$build" >/dev/null
    # The debug sections are for developers; the package carries the code only.
    "${platforms[i + 2]}" --strip-debug "$stage/velquist~/$(basename "${platforms[i + 1]}")"
    rm -f "$binary"
    (cd "$stage" && zip -q -r -X "$binary" "velquist~")
    written+=("$binary")
done
rm -rf "$stage/velquist~"

rm -f "$sources"
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
        echo "package: note: the working tree has uncommitted changes; Sources holds HEAD" >&2
    fi
    git -C "$root" archive --format=zip --prefix="velquist~/" -o "$sources" HEAD
else
    # not a git checkout: the tree as it is, without build folders
    mkdir "$stage/src"
    tar -C "$root" --exclude='./build' --exclude='./build-*' --exclude='./.git' \
        --transform 's,^\.,velquist~,' -cf - . | tar -C "$stage/src" -xf -
    (cd "$stage/src" && zip -q -r -X "$sources" "velquist~")
fi

written+=("$sources")
for f in "${written[@]}"; do
    (cd "$out" && sha256sum "$(basename "$f")" > "$(basename "$f").sha256")
done
echo "package: wrote"
printf '  %s\n' "${written[@]}"
