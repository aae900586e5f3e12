#!/usr/bin/env bash
# A private apt state: package lists, caches and settings of its own in a
# folder of the build tree, for one Debian suite and one architecture, with
# deb and deb-src entries. Packages of another architecture or suite and
# source packages come through it, so that the system's apt sources, dpkg
# architectures and package lists stay as they were. It downloads only;
# nothing is installed through it. Sourced, not run.
#
#   debian_uri SUITE         the URI the system's apt uses for SUITE
#   private_apt DIR SUITE ARCH
#                            makes DIR such a state (once) and fetches its
#                            lists when it has none
#   papt DIR apt-get|apt-cache ARGS...
#                            runs apt with that state
#   papt_update DIR          fetches its lists again
#   papt_download DIR DEST PACKAGE...
#                            the packages' .deb files into DEST; with fresh
#                            lists once more when the old lists name files
#                            the archive no longer has
#   papt_source DIR DEST SOURCE...
#                            the source packages' files into DEST, the same way

# The system's source files, in both forms: one-line (sources.list, *.list)
# and deb822 (*.sources), where the system's apt settings put them.
system_sources() {
    local list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/ f
    eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d 2>/dev/null)"
    for f in "$list" "$parts"*.list "$parts"*.sources; do
        [ -f "$f" ] && echo "$f"
    done
}

# The URI of the first enabled deb or deb-src entry for SUITE.
entry_uri() {
    local files
    mapfile -t files < <(system_sources)
    [ ${#files[@]} -gt 0 ] || return 0
    awk -v suite="$1" '
        function has(i) { for (i = 2; i <= NF; i++) if ($i == suite) return 1; return 0 }
        function flush() {
            if (types && suited && enabled && uri != "") { print uri; found = 1; exit }
            types = suited = 0; enabled = 1; uri = ""
        }
        BEGIN { enabled = 1 }
        FNR == 1 { flush() }
        /^[ \t]*deb(-src)?[ \t]/ {
            sub(/\[[^]]*\]/, "")
            if ($3 == suite) { print $2; found = 1; exit }
            next
        }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]*#/ { next }
        $1 == "Types:" { for (i = 2; i <= NF; i++) if ($i == "deb" || $i == "deb-src") types = 1 }
        $1 == "URIs:" { uri = $2 }
        $1 == "Suites:" { suited = has() }
        $1 == "Enabled:" { enabled = ($2 != "no") }
        END { if (!found) flush() }' "${files[@]}"
}

# SUITE's URI on this system. A suite the system has no entry for (trixie on
# Debian 12, the security suite of a root without one) comes from the same
# archive as the system's own suite, and failing that from Debian's.
debian_uri() {
    local suite=$1 uri own
    uri=$(entry_uri "$suite")
    if [ -z "$uri" ]; then
        own=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
        case "$suite" in
            *-security) [ -z "$own" ] || uri=$(entry_uri "$own-security") ;;
            *) [ -z "$own" ] || uri=$(entry_uri "$own") ;;
        esac
    fi
    case "$suite" in
        *-security) echo "${uri:-http://deb.debian.org/debian-security}" ;;
        *) echo "${uri:-http://deb.debian.org/debian}" ;;
    esac
}

# apt's options for the state in DIR. As root, apt would download as its
# sandbox user, who cannot write a folder of the build tree.
papt_options() {
    local dir=$1
    papt_opts=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
               -o "Dir::Etc::Preferences=$dir/preferences" -o "Dir::Etc::PreferencesParts=$dir/preferences.d"
               -o "Dir::State=$dir/state" -o "Dir::State::status=$dir/status" -o "Dir::Cache=$dir/cache"
               -o "APT::Architecture=$(cat "$dir/architecture")" -o "APT::Architectures=$(cat "$dir/architecture")"
               -o Acquire::Languages=none)
    if [ "$(id -u)" -eq 0 ]; then papt_opts+=(-o APT::Sandbox::User=root); fi
}

papt() {
    local dir=$1 tool=$2
    shift 2
    papt_options "$dir"
    "$tool" "${papt_opts[@]}" "$@"
}

papt_update() { papt "$1" apt-get -qq update; }

private_apt() {
    local dir=$1 suite=$2 arch=$3 keyring=/usr/share/keyrings/debian-archive-keyring.gpg signed=
    mkdir -p "$dir/sources.list.d" "$dir/preferences.d" "$dir/state/lists/partial" "$dir/cache/archives/partial"
    [ -f "$keyring" ] && signed=" signed-by=$keyring"
    local main security
    main=$(debian_uri "$suite")
    security=$(debian_uri "$suite-security")
    local want
    want=$(for type in deb deb-src; do
        echo "$type [arch=$arch$signed] $main $suite main"
        echo "$type [arch=$arch$signed] $main $suite-updates main"
        echo "$type [arch=$arch$signed] $security $suite-security main"
    done)
    if [ ! -f "$dir/sources.list" ] || [ "$(cat "$dir/sources.list")" != "$want" ]; then
        echo "$want" >"$dir/sources.list"
        rm -rf "$dir/state/lists"/*_Packages* "$dir/state/lists"/*_Sources* "$dir/state/lists"/*Release*
    fi
    echo "$arch" >"$dir/architecture"
    : >>"$dir/status"
    if ! compgen -G "$dir/state/lists/*_Packages*" >/dev/null; then
        echo "private apt: $suite $arch lists into $dir"
        papt_update "$dir"
    fi
}

# Runs CMD in DEST (apt-get download and source write into the current
# folder); on failure fetches the lists again and retries once.
papt_in() {
    local dir=$1 dest=$2
    shift 2
    mkdir -p "$dest"
    (cd "$dest" && papt "$dir" "$@") || { papt_update "$dir" && (cd "$dest" && papt "$dir" "$@"); }
}

papt_download() {
    local dir=$1 dest=$2
    shift 2
    papt_in "$dir" "$dest" apt-get -qq download "$@"
}

papt_source() {
    local dir=$1 dest=$2
    shift 2
    papt_in "$dir" "$dest" apt-get -qq source --download-only "$@"
}
