# Debian packages of another suite or architecture, unpacked into a folder
# of the build tree for the programs run under qemu-user or another C
# library: downloaded through a private apt state beside the folder and
# unpacked, never installed. Sourced, not run; needs private-apt.sh.
#
#   unpack_debs ROOT SUITE ARCH PACKAGE...
#       SUITE's PACKAGEs for ARCH into ROOT, once: ROOT/.unpacked names what
#       ROOT holds, and while it names the same nothing is done again

unpack_debs() {
    local root suite=$2 arch=$3
    root=$(realpath -m "$1")
    shift 3
    local stamp="$root/.unpacked" want="$suite $arch: $*"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
    local state debs="$root.debs" deb
    state="$(dirname "$root")/apt/$suite-$arch"
    private_apt "$state" "$suite" "$arch"
    rm -rf "$root" "$debs"
    papt_download "$state" "$debs" "$@"
    for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
    rm -rf "$debs"
    echo "$want" >"$stamp"
}
