#!/bin/bash
# Builds a part of the module and runs its tests against the libraries of several Debian releases, each in a
# debootstrap folder of its own, and prints one row of a table for each. Run before a release.
#
#   sudo tests/matrix.sh [muxer] [release ...]     the MP4 muxer and FFmpeg; default: bullseye bookworm trixie
#   sudo tests/matrix.sh pipewire [release ...]    sound and Wayland, with PipeWire, WirePlumber and the portal;
#                                                  default: bookworm trixie
#
# MATRIX_FOLDER  where the folders are kept for the next run (default: ${TMPDIR:-/tmp}/mediarecorder-matrix)
# MATRIX_MIRROR  the Debian mirror (default: the one that this machine's apt uses)
set -euo pipefail

suite=muxer
case ${1:-} in muxer | pipewire) suite=$1; shift ;; esac
releases=("$@")
source_folder=$(cd "$(dirname "$0")/.." && pwd)
matrix_folder=${MATRIX_FOLDER:-${TMPDIR:-/tmp}/mediarecorder-matrix}
packages="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libavcodec-dev libavformat-dev
          libavutil-dev libswscale-dev libswresample-dev ffmpeg"
case $suite in
    muxer)
        [ ${#releases[@]} -gt 0 ] || releases=(bullseye bookworm trixie)
        options="-DMEDIARECORDER_ONLY_MUXER=ON"
        selection=
        versions=(ffmpeg libavcodec-dev cmake)
        ;;
    pipewire)
        [ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
        packages+=" libpipewire-0.3-dev libspa-0.2-dev libportal-dev libglib2.0-dev libx11-dev libx11-xcb-dev
          libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-xfixes0-dev dbus pipewire pipewire-bin wireplumber xdg-desktop-portal"
        options=
        selection="-L pipewire -LE slow"
        versions=(pipewire wireplumber xdg-desktop-portal libportal-dev)
        ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    echo "matrix.sh: must be run as root, for debootstrap and chroot" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null; then
    echo "matrix.sh: debootstrap is missing; sudo apt-get install debootstrap" >&2
    exit 2
fi
# A mount namespace of our own: whatever happens, no mount is left behind.
if [ -z "${MATRIX_UNSHARED:-}" ]; then
    MATRIX_UNSHARED=1 exec unshare --mount --propagation private "$0" "$suite" "$@"
fi

mirror_of_this_machine() {
    apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 'Component: main' |
        grep -E '/debian/?$' | head -n 1
}
mirror=${MATRIX_MIRROR:-$(mirror_of_this_machine || true)}
if [ -z "$mirror" ]; then
    echo "matrix.sh: apt knows no Debian mirror; name one in MATRIX_MIRROR" >&2
    exit 2
fi

in_release() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy="$http_proxy"} "$@"
}

prepare() { # release
    # debootstrap removes its own folder when it is through.
    if [ ! -x "$root/usr/bin/apt-get" ] || [ -d "$root/debootstrap" ]; then
        rm -rf --one-file-system "$root"
        debootstrap --variant=minbase "$1" "$root" "$mirror"
    fi
    # An archived release's index is past its date.
    echo "deb [check-valid-until=no] $mirror $1 main" >"$root/etc/apt/sources.list"
    for file in /etc/resolv.conf /etc/hosts; do
        cp --dereference "$file" "$root$file"
    done
    mkdir -p "$root/source"
    mount --bind -o ro "$source_folder" "$root/source"
    mount -o remount,bind,ro "$root/source"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    in_release apt-get update
    # shellcheck disable=SC2086
    in_release apt-get install -y --no-install-recommends $packages
}

build_and_test() {
    # shellcheck disable=SC2086
    in_release cmake -S /source -B "/build-$suite" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options \
        -DMEDIARECORDER_TESTS=ON -DMEDIARECORDER_WERROR=ON -DMEDIARECORDER_ADDON=OFF
    in_release cmake --build "/build-$suite"
    # ctest of 3.18 has no --test-dir
    in_release sh -c "cd /build-$suite && ctest $selection --output-on-failure"
}

version_of() { in_release dpkg-query -W -f '${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[-+].*//'; }

mkdir -p "$matrix_folder"
rows=()
status=0
for release in "${releases[@]}"; do
    root=$matrix_folder/$release
    log=$matrix_folder/$release-$suite.log
    echo "matrix.sh: $release, log in $log" >&2
    verdict=ok
    # Not as a condition: "set -e" has no effect inside of one.
    set +e
    (set -e; prepare "$release"; build_and_test) >"$log" 2>&1 </dev/null
    [ $? -eq 0 ] || { verdict=FAILED; status=1; }
    set -e
    tests=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)
    skipped=$(grep -c '(Skipped)$' "$log" || true)
    row="| $release |"
    for package in "${versions[@]}"; do
        row+=" $(version_of "$package") |"
    done
    row+=" $(in_release g++ -dumpfullversion 2>/dev/null || true) | ${tests:-not run}, $skipped skipped | $verdict |"
    rows+=("$row")
done

header="| Debian |"
rule="|---|"
for column in "${versions[@]}" "g++" "Tests: $suite" ""; do
    header+=" $column |"
    rule+="---|"
done
printf '%s\n' "$header" "$rule"
printf '%s\n' "${rows[@]}"
exit $status
