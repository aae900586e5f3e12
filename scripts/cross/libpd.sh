#!/usr/bin/env bash
# libpd, the library apps embed Pd with, from Pd's source release (a
# pure-data-VERSION.tar.gz) through its autotools build, in one of the
# variants the tests and the benchmark run:
#   single-32, single-64      libpd, in single and double precision
#   multi-32, multi-64        multi-instance libpd (--enable-libpd-instance:
#                             PDINSTANCE, PDTHREADS)
#   multi-32-tsan             multi-instance libpd under ThreadSanitizer
# Installs DEST/VARIANT/lib/libpd.so and DEST/VARIANT/include/pd/ (m_pd.h,
# z_libpd.h); DEST/source is the unpacked source with its configure script,
# made once for every variant (several may be built at once). A variant
# already built from the same tarball is kept.
# Usage: scripts/cross/libpd.sh TARBALL DEST VARIANT [JOBS]
set -euo pipefail

tarball=$1 dest=$2 variant=$3 jobs=${4:-2}
[ -f "$tarball" ] || { echo "libpd: no $tarball" >&2; exit 1; }
options=(--enable-libpd --disable-static --disable-alsa --disable-jack --disable-portaudio --disable-oss
         --disable-locales)
flags=()
case "$variant" in
    single-32) ;;
    single-64) options+=(--with-floatsize=64) ;;
    multi-32) options+=(--enable-libpd-instance) ;;
    multi-64) options+=(--enable-libpd-instance --with-floatsize=64) ;;
    multi-32-tsan)
        options+=(--enable-libpd-instance)
        flags=("CFLAGS=-fsanitize=thread -g -O1" "LDFLAGS=-fsanitize=thread") ;;
    *) echo "libpd: no variant $variant" >&2; exit 2 ;;
esac
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
sum=$(sha256sum <"$tarball" | cut -d' ' -f1)
want="$sum ${options[*]} ${flags[*]}"
stamp="$dest/$variant/.built"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

# The source and its configure script, once, under a lock.
exec 9>"$dest/.source.lock"
flock 9
if [ "$(cat "$dest/source/.ready" 2>/dev/null)" != "$sum" ]; then
    rm -rf "$dest/source"
    mkdir -p "$dest/source"
    tar -xzf "$tarball" -C "$dest/source" --strip-components=1
    (cd "$dest/source" && ./autogen.sh) >"$dest/autogen.log" 2>&1 \
        || { tail -20 "$dest/autogen.log" >&2; echo "libpd: autogen.sh failed" >&2; exit 1; }
    echo "$sum" >"$dest/source/.ready"
fi
flock -u 9

# Only the library and its headers: not Pd's program, its GUI or extras.
work="$dest/build-$variant"
log="$dest/$variant.log"
rm -rf "$work" "$dest/$variant"
mkdir -p "$work"
(cd "$work" && "$dest/source/configure" --prefix="$dest/$variant" "${options[@]}" "${flags[@]}" \
    && make -C src -j "$jobs" libpd.la && make -C src install-libLTLIBRARIES install-libpdincludeHEADERS) \
    >"$log" 2>&1 || { tail -30 "$log" >&2; echo "libpd: the $variant build failed" >&2; exit 1; }
rm -rf "$work"
echo "$want" >"$stamp"
echo "libpd: $variant is in $dest/$variant"
