#!/bin/bash
# Builds a part of the module and runs its tests against the libraries of several Debian releases, each in a
# debootstrap folder of its own, and prints one row of a table for each. Run before a release.
#
#   sudo tests/matrix.sh [muxer] [release ...]     the MP4 muxer and FFmpeg; default: bullseye bookworm trixie
#   sudo tests/matrix.sh pipewire [release ...]    sound and Wayland, with PipeWire, WirePlumber and the portal;
#                                                  default: bookworm trixie
#
# RELEASES_FOLDER, RELEASES_MIRROR: see scripts/release_folder.sh
set -euo pipefail

suite=muxer
case ${1:-} in muxer | pipewire) suite=$1; shift ;; esac
releases=("$@")
source_folder=$(cd "$(dirname "$0")/.." && pwd)
. "$source_folder/scripts/packages.sh"
. "$source_folder/scripts/release_folder.sh"
packages="$(build_packages_of tool ffmpeg) libgtest-dev libgmock-dev ffmpeg"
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
esac

need_release_folders "$suite" "$@"

build_and_test() {
    # shellcheck disable=SC2086
    in_release "$release" cmake -S /source -B "/build-$suite" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options \
        -DMEDIARECORDER_TESTS=ON -DMEDIARECORDER_WERROR=ON -DMEDIARECORDER_ADDON=OFF
    in_release "$release" cmake --build "/build-$suite"
    # ctest of 3.18 has no --test-dir
    in_release "$release" sh -c "cd /build-$suite && ctest $selection --output-on-failure"
}

version_of() { in_release "$release" dpkg-query -W -f '${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[-+].*//'; }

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
        make_release "$release" $packages
        build_and_test) >"$log" 2>&1 </dev/null
    [ $? -eq 0 ] || { verdict=FAILED; status=1; }
    set -e
    tests=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)
    skipped=$(grep -c '(Skipped)$' "$log" || true)
    row="| $release |"
    for package in "${versions[@]}"; do
        row+=" $(version_of "$package") |"
    done
    row+=" $(in_release "$release" g++ -dumpfullversion 2>/dev/null || true) | ${tests:-not run}, $skipped skipped | $verdict |"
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
