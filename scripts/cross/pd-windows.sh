#!/usr/bin/env bash
# Pd for Windows x86-64, built with mingw-w64 from Debian's own Pd source,
# for running under wine, and json-parser built for Windows from Debian's
# source, to link against. Installs into ROOT:
#   bin/pd.com, bin/pd.dll, bin/libwinpthread-1.dll (Pd's thread library)
#   include/json-parser/json.h, lib/libjsonparser.a
#   lib/libpd64.dll.a   the import library of Pd64's core, pd64.dll, which
#                       exports the names pd.dll does: for Pd64's externals
# Pd's ASIO support needs a vendor SDK that is not free: it is left out.
# Usage: scripts/cross/pd-windows.sh ROOT [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../private-apt.sh"

root=$1 jobs=${2:-2}
host=x86_64-w64-mingw32
# The sources come through a private apt state beside ROOT.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
state="$(dirname "$root")/apt/$suite-amd64"
private_apt "$state" "$suite" amd64
# The machine's own Pd version, or the release's where Pd is not installed.
version=$(dpkg-query -W -f='${Status} ${Version}' puredata-core 2>/dev/null | sed -n 's/^install ok installed //p' || true)
[ -n "$version" ] || version=$(papt "$state" apt-cache show --no-all-versions puredata-core | sed -n 's/^Version: //p')
[ -n "$version" ] || { echo "pd-windows: no puredata-core in $suite" >&2; exit 1; }
stamp="$root/.built"

pd64_import() {
    local def="$root/lib/pd64.def"
    gendef - "$root/bin/pd.dll" 2>/dev/null | sed 's/^LIBRARY .*/LIBRARY "pd64.dll"/' >"$def"
    grep -q '^LIBRARY "pd64.dll"' "$def" || { echo "pd-windows: gendef read no exports from pd.dll" >&2; exit 1; }
    $host-dlltool -d "$def" -D pd64.dll -l "$root/lib/libpd64.dll.a"
    rm -f "$def"
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    [ -f "$root/lib/libpd64.dll.a" ] || pd64_import
    exit 0
fi

src="$root.src"
rm -rf "$root" "$src"
mkdir -p "$root/bin" "$root/include/json-parser" "$root/lib"
papt_source "$state" "$src" "puredata=$version" libjsonparser
# dpkg-source applies Debian's patches, as for the Linux build.
(cd "$src" && dpkg-source -x -q puredata_*.dsc pd && dpkg-source -x -q libjsonparser_*.dsc jsonparser) >"$src/unpack.log" 2>&1 \
    || { cat "$src/unpack.log" >&2; exit 1; }

make_pd=(make -C "$src/pd/src" -f makefile.mingw
         CC=$host-gcc-posix CXX=$host-g++-posix WINDRES=$host-windres
         "STRIP=$host-strip --strip-unneeded" ASIOSRC=
         "ARCH_CFLAGS=-DPD -DPD_INTERNAL -DPA_USE_WMME -DWINVER=0x0502 -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO -mms-bitfields")
# pd.com links against pd.a, which the pd.dll link writes: one after the other.
"${make_pd[@]}" -j "$jobs" ../bin/pd.dll >"$src/pd-build.log" 2>&1 || { tail -30 "$src/pd-build.log" >&2; exit 1; }
"${make_pd[@]}" ../bin/pd.com >>"$src/pd-build.log" 2>&1 || { tail -30 "$src/pd-build.log" >&2; exit 1; }
cp "$src/pd/bin/pd.com" "$src/pd/bin/pd.dll" "/usr/$host/lib/libwinpthread-1.dll" "$root/bin/"

$host-gcc-posix -O2 -Wno-pointer-to-int-cast -c "$src/jsonparser/json.c" -o "$src/json.o"
$host-ar rcs "$root/lib/libjsonparser.a" "$src/json.o"
cp "$src/jsonparser/json.h" "$root/include/json-parser/"
rm -rf "$src"
pd64_import
echo "$version" >"$stamp"
echo "pd-windows: Pd $version for Windows is in $root/bin"
