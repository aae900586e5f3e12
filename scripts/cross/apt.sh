#!/usr/bin/env bash
# Helpers for the cross set-up: apt through sudo when not root, waiting for
# another apt's lock instead of failing on it. Sourced, not run.

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
apt_wait=(-o DPkg::Lock::Timeout=900)

apt_update() { "${sudo[@]}" apt-get "${apt_wait[@]}" update -qq; }

# Architectures whose package lists apt has, so that NAME:ARCH resolves.
ensure_architectures() {
    local missing=() a
    for a in "$@"; do
        dpkg --print-foreign-architectures | grep -qx "$a" || missing+=("$a")
    done
    for a in "${missing[@]}"; do "${sudo[@]}" dpkg --add-architecture "$a"; done
    local need_update=${#missing[@]}
    for a in "$@"; do
        apt-cache show "puredata-core:$a" >/dev/null 2>&1 || need_update=1
    done
    if [ "$need_update" -ne 0 ]; then apt_update; fi
}

# Source package lists: a deb-src twin of every Debian deb entry.
ensure_sources() {
    if apt-cache showsrc puredata 2>/dev/null | grep -q '^Package:'; then return; fi
    if ! grep -rqs -e '^Types:.*deb-src' -e '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local src=/etc/apt/sources.list.d/debian.sources
        [ -f "$src" ] || { echo "cross: no $src to derive deb-src entries from" >&2; return 1; }
        sed 's/^Types: deb$/Types: deb-src/' "$src" | "${sudo[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    fi
    apt_update
}
