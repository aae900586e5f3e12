#!/usr/bin/env bash
# Pd from its source release (a pure-data-VERSION.tar.gz), in both float
# sizes, for Linux x86-64 and, with mingw-w64, for Windows x86-64 (run
# under wine): the Pds Debian does not ship. Installs into DEST:
#   version                      Pd's version, as the tarball names it
#   linux-32/pd, linux-64/pd     Pd and Pd64 for Linux (src/makefile.gnu)
#   windows-32/pd.com, pd.dll    Pd for Windows (src/makefile.mingw)
#   windows-64/pd64.com, pd64.dll
#                                Pd64 for Windows: the same build with
#                                PD_FLOATSIZE=64 and the names of Pd64's
#                                core, which its externals link against
# with Pd's thread library beside each Windows Pd. Pd's ASIO support needs
# a vendor SDK that is not free: it is left out.
# Usage: scripts/cross/pd-source.sh TARBALL DEST [JOBS]
set -euo pipefail

tarball=$1 dest=$2 jobs=${3:-2}
host=x86_64-w64-mingw32
[ -f "$tarball" ] || { echo "pd-source: no $tarball" >&2; exit 1; }
# Audio through MME only (Pd's own MMIO): the Pd batch runs here need none,
# and the portaudio Pd ships talks to WASAPI, which fails under wine without
# a sound driver. WINVER as Pd's own makefile sets it, for SetDllDirectory.
windows_flags="-DPD -DPD_INTERNAL -DWINVER=0x0502 -DPA_USE_WASAPI -DUSEAPI_MMIO -mms-bitfields"
stamp="$dest/.built"
want="$(sha256sum <"$tarball" | cut -d' ' -f1) linux-32 linux-64 windows-32 windows-64: $windows_flags"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

src="$dest.src"
rm -rf "$dest" "$src"
mkdir -p "$dest" "$src"
top=$(tar -tzf "$tarball" | awk -F/ 'NR == 1 { print $1 }')
[[ "$top" == pure-data-* ]] || { echo "pd-source: $tarball holds $top, not pure-data-VERSION" >&2; exit 1; }

# build NAME COMMAND...: COMMAND in a fresh copy of the source's src/.
build() {
    local name=$1
    shift
    mkdir "$src/$name"
    tar -xzf "$tarball" -C "$src/$name"
    (cd "$src/$name/$top/src" && "$@") >"$src/$name.log" 2>&1 \
        || { tail -30 "$src/$name.log" >&2; echo "pd-source: the $name build failed" >&2; exit 1; }
    mkdir -p "$dest/$name"
}

build linux-32 make -f makefile.gnu ALSA=false -j "$jobs" bin
build linux-64 make -f makefile.gnu ALSA=false MORECFLAGS=-DPD_FLOATSIZE=64 -j "$jobs" bin
cp "$src/linux-32/$top/bin/"* "$dest/linux-32/"
cp "$src/linux-64/$top/bin/"* "$dest/linux-64/"

mingw=(make -f makefile.mingw CC=$host-gcc-posix CXX=$host-g++-posix WINDRES=$host-windres
       "STRIP=$host-strip --strip-unneeded" ASIOSRC= "ARCH_CFLAGS=$windows_flags")
# The program links against the import library the core's link writes: one
# after the other.
windows() {
    local core=$1
    shift
    "${mingw[@]}" "$@" -j "$jobs" "../bin/$core.dll" && "${mingw[@]}" "$@" "../bin/$core.com"
}
build windows-32 windows pd
build windows-64 windows pd64 PDDLL=../bin/pd64.dll PDCOM=../bin/pd64.com \
    "MORECFLAGS=-O3 -funroll-loops -fomit-frame-pointer -DPD_FLOATSIZE=64"
cp "$src/windows-32/$top/bin/pd.com" "$src/windows-32/$top/bin/pd.dll" "$dest/windows-32/"
cp "$src/windows-64/$top/bin/pd64.com" "$src/windows-64/$top/bin/pd64.dll" "$dest/windows-64/"
cp "/usr/$host/lib/libwinpthread-1.dll" "$dest/windows-32/"
cp "/usr/$host/lib/libwinpthread-1.dll" "$dest/windows-64/"

rm -rf "$src"
echo "${top#pure-data-}" >"$dest/version"
echo "$want" >"$stamp"
echo "pd-source: Pd ${top#pure-data-} for Linux and Windows, both float sizes, is in $dest"
