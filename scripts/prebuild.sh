#!/bin/bash
# Builds the module for other machines than this one, in debootstrap folders, and packs what npm installs from it: the
# main package and @pelora/media-recorder-linux-x64, or -linux-arm64, which is cross-compiled. Two runs give the same
# bytes, as long as Debian's packages are the same. Run before a release.
#
#   sudo scripts/prebuild.sh [x64 | arm64] [OUTPUT]     default: x64 build/packages
#
# What was built lies in OUTPUT/linux-x64 or OUTPUT/linux-arm64; the packages of both go into one OUTPUT.
#
# RELEASES_FOLDER, RELEASES_MIRROR      see scripts/release_folder.sh
set -euo pipefail

source_folder=$(cd "$(dirname "$0")/.." && pwd)
. "$source_folder/scripts/packages.sh"
. "$source_folder/scripts/release_folder.sh"

# The module where its libraries begin: libportal.so.1 came with Debian 12. A writer with each generation of FFmpeg.
module_release=bookworm
writer_releases=(trixie bookworm bullseye)
architecture=x64
case ${1:-} in x64 | arm64) architecture=$1; shift ;; esac
platform=linux-$architecture
# Ubuntu 22.04 has this one, and everything else that the module needs.
newest_glibc_of_module=2.35

need_release_folders "$architecture" "$@"
output=$(realpath -m "${1:-$source_folder/build/packages}")
built=$output/$platform
folder_suffix=
package_suffix=
toolchain=()
pkg_config_folders=
if [ "$architecture" = arm64 ]; then
    folder_suffix=-arm64
    package_suffix=:arm64
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=/source/cmake/arm64.cmake)
    pkg_config_folders=PKG_CONFIG_LIBDIR=/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig
fi
mkdir -p "$built"
rm -f "$built"/*

# One date, no path of this machine, no symbol or section that only a debugger wants.
export_flags='-ffile-prefix-map=/source=. -ffile-prefix-map=/prebuild=.'
configure=(-G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=$export_flags"
    -DCMAKE_EXE_LINKER_FLAGS='-s -Wl,--build-id=sha1' -DCMAKE_MODULE_LINKER_FLAGS='-s -Wl,--build-id=sha1')

build_in() { # release, folder, target, option...
    in_release "$1" rm -rf "/prebuild/$2"
    in_release "$1" env SOURCE_DATE_EPOCH=0 cmake -S /source -B "/prebuild/$2" "${configure[@]}" "${@:4}"
    in_release "$1" env SOURCE_DATE_EPOCH=0 cmake --build "/prebuild/$2" --target "$3"
}

# packages_for <group>...: this machine's tools, and the libraries for the architecture.
packages_for() {
    build_packages_of tool | if [ "$architecture" = arm64 ]; then sed 's/^g++$/g++-aarch64-linux-gnu/'; else cat; fi
    build_packages_of "$@" | sed "s/\$/$package_suffix/"
}
mapfile -t writer_packages < <(packages_for ffmpeg)
mapfile -t module_packages < <(packages_for ffmpeg pipewire portal x11)

say() { echo "prebuild.sh: $*" >&2; }

programs=()
for release in "${writer_releases[@]/%/$folder_suffix}"; do
    packages=("${writer_packages[@]}")
    [ "$release" != "$module_release$folder_suffix" ] || packages=("${module_packages[@]}")
    say "$release: packages"
    make_release "$release" "${packages[@]}" >"$releases_folder/$release-prebuild.log" 2>&1 </dev/null ||
        { tail -n 20 "$releases_folder/$release-prebuild.log" >&2; exit 1; }
    generation=$(in_release "$release" env $pkg_config_folders pkg-config --modversion libavcodec | cut -d. -f1)
    say "$release: the writer for libavcodec.so.$generation"
    build_in "$release" writer media_recorder_writer -DMEDIARECORDER_ONLY_MUXER=ON -DMEDIARECORDER_ADDON=OFF \
        >>"$releases_folder/$release-prebuild.log" 2>&1 </dev/null ||
        { tail -n 20 "$releases_folder/$release-prebuild.log" >&2; exit 1; }
    cp "$releases_folder/$release/prebuild/writer/media-recorder-writer" "$built/media-recorder-writer-$generation"
    programs+=("media-recorder-writer-$generation")
done

module_release+=$folder_suffix
say "$module_release: the module with ${#programs[@]} writers"
root=$releases_folder/$module_release
mkdir -p "$root/prebuild/writers" "$root/prebuild/node_modules"
rm -rf --one-file-system "$root/prebuild/writers" "$root/prebuild/node_modules"
mkdir -p "$root/prebuild/writers" "$root/prebuild/node_modules"
cp "${programs[@]/#/$built/}" "$root/prebuild/writers"
cp -rL "$source_folder/node_modules/node-addon-api" "$source_folder/node_modules/node-api-headers" "$root/prebuild/node_modules"
writers=$(printf ';/prebuild/writers/%s' "${programs[@]}")
build_in "$module_release" module MediaRecorder "-DMEDIARECORDER_WRITERS=${writers#;}" \
    -DNODE_ADDON_API_FOLDER=/prebuild/node_modules/node-addon-api \
    -DNODE_API_HEADERS_FOLDER=/prebuild/node_modules/node-api-headers \
    >>"$releases_folder/$module_release-prebuild.log" 2>&1 </dev/null ||
    { tail -n 20 "$releases_folder/$module_release-prebuild.log" >&2; exit 1; }
cp "$root/prebuild/module/MediaRecorder.node" "$built"

glibc=$(readelf -V "$built/MediaRecorder.node" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -n 1)
say "the module needs $glibc"
if [ "$(printf 'GLIBC_%s\n%s\n' "$newest_glibc_of_module" "$glibc" | sort -V | tail -n 1)" != "GLIBC_$newest_glibc_of_module" ]; then
    say "that is newer than glibc $newest_glibc_of_module" && exit 1
fi

node "$source_folder/scripts/pack.mjs" "$output" "$platform=$built"
