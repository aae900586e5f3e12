#!/usr/bin/env bash
# Builds the deken packages into BUILD_DIR/package/, as the deken tool
# makes them, each with its .sha256:
#   velquist~[v0.7.0](<OS>-<cpu>-32)(<OS>-<cpu>-64).dek
#                                  one folder velquist~/ with the objects for
#                                  Pd and for Pd64 (double precision), help and
#                                  meta patches, the panel and its help patch,
#                                  README.md, LICENSE and docs/
#                                  (what make install makes), and beside it
#                                  the objects file (.dek.txt: each object and
#                                  the DESCRIPTION of its help patch); for this
#                                  machine (Linux-amd64) and for Linux-arm64,
#                                  Linux-armv7 and Windows-amd64 (the trees
#                                  scripts/cross/build.sh makes)
#   velquist~[v0.7.0](Sources).dek the tracked source tree at HEAD
# With VELQUIST_GPG_KEY naming a gpg key, each package also gets the
# detached signature .dek.asc made with it; without, none.
# Usage: [VELQUIST_GPG_KEY=KEY] scripts/package.sh BUILD_DIR [OUT_DIR]
#   (OUT_DIR defaults to BUILD_DIR/package)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
version=0.7.0
out="${2:-$build/package}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
key=${VELQUIST_GPG_KEY:-}

bash "$root/scripts/install-deps.sh" cross
if [ -n "$key" ]; then
    command -v gpg >/dev/null || { echo "package: VELQUIST_GPG_KEY is set, but gpg is not installed" >&2; exit 1; }
fi

case "$(uname -m)" in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    i?86) arch=i386 ;;
    armv7l) arch=armv7 ;;
    *) arch=$(uname -m) ;;
esac
# Deken's platform names, with Pd's float size; each entry: platform, the
# single- and the double-precision object, the strip of its binutils.
platforms=("Linux-$arch" "$build/velquist~.pd_linux" "$build/velquist~.linux-$arch-64.so" strip
           Linux-arm64 "$build/cross/linux-arm64/velquist~.pd_linux"
           "$build/cross/linux-arm64/velquist~.linux-arm64-64.so" aarch64-linux-gnu-strip
           Linux-armv7 "$build/cross/linux-armv7/velquist~.pd_linux"
           "$build/cross/linux-armv7/velquist~.linux-armv7-64.so" arm-linux-gnueabihf-strip
           Windows-amd64 "$build/cross/windows-amd64/velquist~.dll"
           "$build/cross/windows-amd64/velquist~.windows-amd64-64.dll" x86_64-w64-mingw32-strip)
for ((i = 0; i < ${#platforms[@]}; i += 4)); do
    for object in "${platforms[i + 1]}" "${platforms[i + 2]}"; do
        [ -f "$object" ] || { echo "package: $object is missing (make package builds every platform)" >&2; exit 1; }
    done
done

# The objects file of the folder, as deken writes it: for each help patch
# NAME-help.pd, NAME, a tab and the text of its first DESCRIPTION comment
# (Pd's line breaks and a trailing box width undone), in byte order.
objects_file() {
    local help
    for help in "$1"/*-help.pd; do
        [ -f "$help" ] || continue
        printf '%s\t%s\n' "$(basename "$help" -help.pd)" "$(awk 'BEGIN { RS = ";\n" }
            {
                gsub(/\n/, " ")
                if (match($0, /[^\\], f [0-9]+$/)) $0 = substr($0, 1, RSTART)
                if (match($0, /^#X text -?[0-9]+ -?[0-9]+ DESCRIPTION /)) {
                    text = substr($0, RLENGTH + 1)
                    gsub(/\t/, " ", text)
                    print text
                    found = 1
                    exit
                }
            }
            END { if (!found) print "DEKEN GENERATED" }' "$help")"
    done | LC_ALL=C sort
}

sources="$out/velquist~[v$version](Sources).dek"
written=()

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for ((i = 0; i < ${#platforms[@]}; i += 4)); do
    platform=${platforms[i]}
    binary="$out/velquist~[v$version]($platform-32)($platform-64).dek"
    folder="$stage/velquist~"
    rm -rf "$folder"
    # The folder make install makes, with this platform's objects.
    PDLIBDIR="$stage" OBJECT="${platforms[i + 1]}" OBJECT64="${platforms[i + 2]}" \
        bash "$root/scripts/install.sh" "$build" >/dev/null
    # The debug sections are for developers; the package carries the code only.
    for object in "${platforms[i + 1]}" "${platforms[i + 2]}"; do
        "${platforms[i + 3]}" --strip-debug "$folder/$(basename "$object")"
    done
    rm -f "$binary"
    # Files only, as deken zips them.
    (cd "$stage" && zip -q -r -X -D "$binary" "velquist~")
    objects_file "$folder" >"$binary.txt"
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
    (cd "$stage/src" && zip -q -r -X -D "$sources" "velquist~")
fi

written+=("$sources")
for f in "${written[@]}"; do
    (cd "$out" && sha256sum "$(basename "$f")" > "$(basename "$f").sha256")
    rm -f "$f.asc"
    if [ -n "$key" ]; then
        gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$f.asc" "$f"
    fi
done
echo "package: wrote"
for f in "${written[@]}"; do
    printf '  %s\n' "$f" "$f.sha256"
    [ ! -f "$f.txt" ] || printf '  %s\n' "$f.txt"
    [ ! -f "$f.asc" ] || printf '  %s\n' "$f.asc"
done
