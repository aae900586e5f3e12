#!/usr/bin/env bash
# The archive URI scripts/private-apt.sh finds for a suite in each form the
# system's apt sources may take: one-line entries with options and commented
# deb-src lines, deb822 stanzas (disabled ones among them), both at once, and
# none. The sources are read where apt's settings put them (APT_CONFIG here).
# Usage: debian_uri.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source "$1/scripts/private-apt.sh"
own=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
if [ -z "$own" ]; then
    echo "SKIP: no Debian codename in /etc/os-release"
    exit 77
fi
mkdir -p "$2"
work=$(cd "$2" && pwd)
etc=$work/etc
export APT_CONFIG=$work/apt.conf
printf 'Dir::Etc::SourceList "%s/sources.list";\nDir::Etc::SourceParts "%s/sources.list.d";\n' "$etc" "$etc" >"$APT_CONFIG"

# Each case: sources.list, then sources.list.d/debian.sources (printf %b),
# then suite=URI pairs. "-": no such file. $own is this system's release;
# sid stands for a suite it has no entry for.
cases=(
    "deb [arch=amd64 signed-by=/k.gpg] http://one/debian $own main\n# deb-src http://commented/debian $own main\ndeb http://one/security $own-security main"
    "-"
    "$own=http://one/debian $own-security=http://one/security sid=http://one/debian sid-security=http://one/security"

    "# deb http://commented/debian $own main\ndeb-src http://src/debian $own main"
    "-"
    "$own=http://src/debian"

    "-"
    "Types: deb\nURIs: http://off/debian\nSuites: $own\nEnabled: no\n\nTypes: deb deb-src\n# a comment inside the stanza\nURIs: http://on/debian\nSuites: $own $own-updates\nComponents: main\n\nTypes: deb\nURIs: http://on/security\nSuites: $own-security\nComponents: main"
    "$own=http://on/debian $own-updates=http://on/debian $own-security=http://on/security sid-security=http://on/security"

    "deb http://list/debian $own main"
    "Types: deb\nURIs: http://stanza/security\nSuites: $own-security\nComponents: main"
    "$own=http://list/debian $own-security=http://stanza/security"

    "-"
    "-"
    "$own=http://deb.debian.org/debian $own-security=http://deb.debian.org/debian-security"
)

failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
    rm -rf "$etc"
    mkdir -p "$etc/sources.list.d"
    [ "${cases[i]}" = - ] || printf '%b\n' "${cases[i]}" >"$etc/sources.list"
    [ "${cases[i + 1]}" = - ] || printf '%b\n' "${cases[i + 1]}" >"$etc/sources.list.d/debian.sources"
    # Entries of other suites and sources elsewhere on the system are no part of it.
    echo "deb http://elsewhere/apt other main" >"$etc/sources.list.d/other.list"
    for pair in ${cases[i + 2]}; do
        suite=${pair%%=*} want=${pair#*=}
        got=$(debian_uri "$suite")
        if [ "$got" != "$want" ]; then
            echo "FAIL: case $((i / 3 + 1)), $suite: $got, not $want"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] && echo "debian_uri: ok"
exit "$failed"
