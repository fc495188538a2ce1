#!/bin/bash
# Builds a part of the module and runs its tests against the libraries of several Debian releases, each in a
# debootstrap folder of its own, and prints one row of a table for each. Run before a release.
#
#   sudo tests/matrix.sh [muxer] [release ...]     the MP4 muxer and FFmpeg; default: bullseye bookworm trixie
#   sudo tests/matrix.sh pipewire [release ...]    sound and Wayland, with PipeWire, WirePlumber and the portal;
#                                                  default: bookworm trixie
#   sudo tests/matrix.sh arm64 [release ...]       all of it cross-built for arm64, its tests but sound's and the portal's
#                                                  under emulation, and a recording in arm64's Node; default: bookworm
#
# RELEASES_FOLDER, RELEASES_MIRROR: see scripts/release_folder.sh
set -euo pipefail

suite=muxer
case ${1:-} in muxer | pipewire | arm64) suite=$1; shift ;; esac
releases=("$@")
source_folder=$(cd "$(dirname "$0")/.." && pwd)
. "$source_folder/scripts/packages.sh"
. "$source_folder/scripts/release_folder.sh"
packages="$(build_packages_of tool ffmpeg) libgtest-dev libgmock-dev ffmpeg"
folder=             # what the folders' names have behind the release
enter=in_release    # how the build and the tests are started
compiler=g++        # whose version the table names
addon=OFF           # whether the module itself is built
case $suite in
    muxer)
        [ ${#releases[@]} -gt 0 ] || releases=(bullseye bookworm trixie)
        options="-DMEDIARECORDER_ONLY_MUXER=ON"
        selection=
        versions=(ffmpeg libavcodec-dev cmake)
        ;;
    pipewire)
        [ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
        packages+=" $(build_packages_of pipewire portal x11) dbus pipewire pipewire-bin wireplumber xdg-desktop-portal"
        options=
        selection="-L pipewire -LE slow"
        versions=(pipewire wireplumber xdg-desktop-portal libportal-dev)
        ;;
    arm64)
        [ ${#releases[@]} -gt 0 ] || releases=(bookworm)
        # The compiler, the X server and what judges a file are this machine's: only what is linked, and Node, is arm64's.
        packages="$(build_packages_of tool | sed 's/^g++$/g++-aarch64-linux-gnu/') qemu-user-static ffmpeg python3 procps"
        packages+=" xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils openbox picom xdotool"
        packages+=" libgtk-3-0:arm64 pipewire-bin libpipewire-0.3-modules:arm64 nodejs:arm64"
        for package in libgtest-dev libgmock-dev $(build_packages_of ffmpeg pipewire portal x11); do
            packages+=" $package:arm64"
        done
        folder=-arm64
        enter=in_emulation
        compiler=aarch64-linux-gnu-g++
        addon=ON
        options="-DCMAKE_TOOLCHAIN_FILE=/source/cmake/arm64.cmake -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
        limits=$(grep -v '^#' "$source_folder/tests/rig/emulation_limits.txt" | paste -sd '|')
        selection="-L 'unit|integration' -LE slow -E '$limits'"
        versions=(qemu-user-static libavcodec-dev:arm64 nodejs:arm64)
        ;;
esac

need_release_folders "$suite" "$@"

build_and_test() {
    # shellcheck disable=SC2086
    "$enter" "$release$folder" cmake -S /source -B "/build-$suite" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options \
        -DMEDIARECORDER_TESTS=ON -DMEDIARECORDER_WERROR=ON -DMEDIARECORDER_ADDON=$addon
    "$enter" "$release$folder" cmake --build "/build-$suite"
    # ctest of 3.18 has no --test-dir
    "$enter" "$release$folder" sh -c "cd /build-$suite && ctest $selection -j \$(nproc) --output-on-failure"
    [ "$suite" != arm64 ] || "$enter" "$release$folder" /source/tests/rig/emulated_recording.sh "/build-$suite"
}

version_of() { in_release "$release$folder" dpkg-query -W -f '${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[-+].*//'; }

rows=()
status=0
for release in "${releases[@]}"; do
    log=$releases_folder/$release-$suite.log
    echo "matrix.sh: $release, log in $log" >&2
    verdict=ok
    # Not as a condition: "set -e" has no effect inside of one.
    set +e
    (set -e
        # shellcheck disable=SC2086
        make_release "$release$folder" $packages
        build_and_test) >"$log" 2>&1 </dev/null
    [ $? -eq 0 ] || { verdict=FAILED; status=1; }
    set -e
    tests=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)
    skipped=$(grep -c '(Skipped)$' "$log" || true)
    row="| $release |"
    for package in "${versions[@]}"; do
        row+=" $(version_of "$package") |"
    done
    row+=" $(in_release "$release$folder" "$compiler" -dumpfullversion 2>/dev/null || true) | ${tests:-not run}, $skipped skipped | $verdict |"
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
