#!/usr/bin/env bash
# The test command's set-up: installs the Debian packages the stages need (with their services
# held back, so none is left running or enabled), then checks that every program and Python
# module a stage uses is there. Runs alone too: bash scripts/setup.sh.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
# The packages and the programs of them the stages run: one list, read here twice.
package_list=$root/scripts/setup-packages.txt
listed() { grep -v '^[[:space:]]*\(#\|$\)' "$package_list"; }
have_program() {  # PROGRAM: a name on PATH (A|B: either of them), an absolute path, or py:MODULE
    local name
    for name in ${1//|/ }; do
        if [[ $name == py:* ]]; then
            /usr/bin/python3 -c "import ${name#py:}" 2>/dev/null && return 0
        elif [[ $name == /* ]]; then
            [ -x "$name" ] && return 0
        else
            command -v "$name" >/dev/null && return 0
        fi
    done
    return 1
}
packages=()
while read -r package programs; do
    if [[ $package == \?* ]]; then
        for program in $programs; do have_program "$program" || { packages+=("${package#\?}"); break; }; done
    else
        packages+=("$package")
    fi
done < <(listed)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    # Packages install with their services held back (policy-rc.d): the tests start their own
    # ser2net with their own configuration, and Debian's would offer this machine's serial
    # ports on TCP ports.
    held_back=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\n# zelvodll test set-up: no service starts during the install\nexit 101\n' |
            as_root tee /usr/sbin/policy-rc.d >/dev/null && as_root chmod 755 /usr/sbin/policy-rc.d &&
            held_back=1
    fi
    # i386 for Wine's 32-bit half; arm64 and armhf for the ARM builds' packages (what the
    # cross-built Debian packages depend on is read from those architectures' libraries).
    for architecture in i386 arm64 armhf; do as_root dpkg --add-architecture "$architecture"; done &&
    as_root apt-get update -q &&
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
    installed=$?
    [ "$held_back" -eq 1 ] && as_root rm -f /usr/sbin/policy-rc.d
    [ "$installed" -eq 0 ] || exit 1
    # ser2net installed here is not left enabled for the next boot either (nor running, where
    # systemd runs); a ser2net the machine had before is left as it was.
    if [[ " ${missing[*]} " == *" ser2net "* ]]; then
        if [ -d /run/systemd/system ]; then
            as_root systemctl disable --now ser2net.service
        else
            as_root update-rc.d ser2net disable  # the unit's links and the init script's
        fi
    fi
fi
# Every program a stage runs is here now.
absent=()
while read -r package programs; do
    for program in $programs; do have_program "$program" || absent+=("$program (${package#\?})"); done
done < <(listed)
[ ${#absent[@]} -eq 0 ] || { echo "set-up: still missing: ${absent[*]}" >&2; exit 1; }
echo "set-up: done"
