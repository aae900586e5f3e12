#!/usr/bin/env bash
# Installs Debian packages with apt-get (through sudo when not root), skipping
# what is already installed. It names them, with what apt reckons they take
# on disk, before installing; it changes nothing else (no apt sources, dpkg
# architectures or settings).
# Usage: scripts/install-deps.sh [SET|PACKAGE]...
#   SET names one of the sets below (the array set_SET, one package a line);
#   any other word is a Debian package name.
#   Without arguments: build demo (what `make demo` needs).
set -euo pipefail

# Building the object: make and make install.
set_build=(
    g++                  # C and C++ compilers and binutils
    cmake
    make
    puredata-dev         # m_pd.h
    libjsonparser-dev    # json.h and the static library
)
# Running the object in Pd: the demo and every test that runs Pd.
set_demo=(
    puredata-core        # pd
    sox
    python3
    gnuplot-nox          # the spectrograms' titles
)
# The other platforms' builds, their Pds and the runs in them (make package,
# make check; scripts/cross/build.sh), beyond build.
set_cross=(
    g++-aarch64-linux-gnu
    g++-arm-linux-gnueabihf
    g++-mingw-w64-x86-64-posix
    mingw-w64-tools      # for json-parser's Windows build
    dpkg-dev             # apt-get source
    qemu-user
    wine
    wine64
    zip                  # the packages
)
# make check, beyond build, demo and cross.
set_test=(
    libgtest-dev         # GoogleTest
    libbenchmark-dev     # the benchmark is built with the tests
    clang                # the fuzz targets
    libclang-rt-dev      # libFuzzer and clang's sanitizer runtimes, for Debian's clang
    valgrind
    zip
    unzip
    locales              # a decimal-comma locale for the snapshot test
    debootstrap          # the build in a fresh Debian root
    autoconf             # libpd from Pd's source release (tests/embed)
    automake
    libtool
    pkgconf              # the tests' apps find the app library with pkg-config
)
# make bench, beyond build and demo: Google Benchmark and the peer reverbs.
set_bench=(
    libbenchmark-dev
    caps
    pd-plugin
    pd-freeverb
    rev-plugins
    valgrind             # instructions per block (callgrind)
    autoconf             # multi-instance libpd from Pd's source release
    automake
    libtool
)
# make figures, beyond build and demo.
set_figures=(
    gnuplot-nox          # the plots
)

[ $# -gt 0 ] || set -- build demo

want=()
for arg in "$@"; do
    # A package name, never an option for apt-get (and so a set's name too).
    if ! [[ "$arg" =~ ^[a-z0-9][a-z0-9+.-]*(:[a-z0-9]+)?$ ]]; then
        echo "install-deps: '$arg' is neither a set nor a package name" >&2
        exit 2
    fi
    if declare -p "set_$arg" >/dev/null 2>&1; then
        declare -n list="set_$arg"
        want+=("${list[@]}")
        unset -n list
    else
        want+=("$arg")
    fi
done

declare -A seen=()
missing=()
for p in "${want[@]}"; do
    [ -z "${seen[$p]:-}" ] || continue
    seen[$p]=1
    # No pipe into grep -q: under pipefail an early exit of grep could make
    # an installed package look missing.
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if ! command -v apt-get >/dev/null; then
    echo "install-deps: no apt-get here; install these Debian packages or their equivalents:" \
         "${missing[*]}" >&2
    exit 1
fi
# sudo clears the environment: the setting goes on the command line.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
    as_root=(sudo "${as_root[@]}")
elif [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: not root and no sudo; as root run: apt-get install ${missing[*]}" >&2
    exit 1
fi

apt_install=(apt-get install --no-install-recommends -o DPkg::Lock::Timeout=600)
echo "install-deps: installing with apt-get: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
# What that brings with it, from apt's own account (read in English), before
# anything is installed.
plan=$("${as_root[@]}" LC_ALL=C "${apt_install[@]}" --assume-no "${missing[@]}" 2>/dev/null || true)
new=$(sed -n 's/^\([0-9]*\) upgraded, \([0-9]*\) newly installed.*/\2 new packages and \1 upgraded/p' <<<"$plan")
disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' <<<"$plan")
fetch=$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' <<<"$plan")
[ -z "$new" ] || echo "install-deps: that is $new${disk:+, $disk more on disk}${fetch:+, $fetch to download}"
# Another apt (an upgrade running in the background) may hold the lock for a
# while. Without a pty, dpkg prints no progress lines.
"${as_root[@]}" "${apt_install[@]}" -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}"
