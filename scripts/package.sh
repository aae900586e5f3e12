#!/usr/bin/env bash
# Builds the two deken packages into BUILD_DIR/package/:
#   velquist~[v0.7.0](<OS>-<arch>-32).dek  one folder velquist~/ with the object,
#                                          help and meta patches, README.md, LICENSE
#   velquist~[v0.7.0](Sources).dek         the tracked source tree at HEAD
# Usage: scripts/package.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/package)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=0.7.0
out="${2:-$build/package}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

command -v zip >/dev/null || bash "$root/scripts/install-deps.sh" zip

case "$(uname -m)" in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    i?86) arch=i386 ;;
    armv7l) arch=armv7 ;;
    *) arch=$(uname -m) ;;
esac
# Pd's float size: this object needs 32-bit samples.
binary="$out/velquist~[v$version](Linux-$arch-32).dek"
sources="$out/velquist~[v$version](Sources).dek"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
PDLIBDIR="$stage" bash "$root/scripts/install.sh" "$build" >/dev/null
# The debug sections are for developers; the package carries the code only.
strip --strip-debug "$stage/velquist~/velquist~.pd_linux"

rm -f "$binary" "$sources"
(cd "$stage" && zip -q -r -X "$binary" "velquist~")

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

for f in "$binary" "$sources"; do
    (cd "$out" && sha256sum "$(basename "$f")" > "$(basename "$f").sha256")
done
echo "package: wrote"
printf '  %s\n' "$binary" "$sources"
