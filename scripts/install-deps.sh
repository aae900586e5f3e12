#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping what is
# already there. Extra package names may be given as arguments.
set -euo pipefail

want=(puredata-core puredata-dev libjsonparser-dev valgrind sox zip unzip "$@")

missing=()
for p in "${want[@]}"; do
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

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
