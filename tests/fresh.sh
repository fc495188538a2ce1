#!/bin/bash
# Installs the prebuilt packages into an empty project on fresh systems, without a compiler and without the network, and
# records there. Prints the time, the size and what was missing. Run before a release, after scripts/prebuild.sh.
#
#   sudo tests/fresh.sh [PACKAGES [release ...]]     default: build/packages bookworm trixie
#
# RELEASES_FOLDER, RELEASES_MIRROR: see scripts/release_folder.sh
set -euo pipefail

source_folder=$(cd "$(dirname "$0")/.." && pwd)
. "$source_folder/scripts/release_folder.sh"
packages=$(realpath "${1:-$source_folder/build/packages}")
releases=("${@:2}")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
most_seconds=5
most_bytes=3000000

main=$(find "$packages" -maxdepth 1 -name 'pelora-media-recorder-[0-9]*.tgz')
platform=$(find "$packages" -maxdepth 1 -name 'pelora-media-recorder-linux-x64-*.tgz')
[ -n "$main" ] && [ -n "$platform" ] || { echo "fresh.sh: no packages in $packages; scripts/prebuild.sh makes them" >&2; exit 2; }
need_release_folders "$packages" "${releases[@]}"

# What the package depends on, in a cache of npm's: the installation itself has no network.
work=$(mktemp -d)
cleanup() {
    local folder
    for folder in "$work"/*; do
        ! mountpoint -q "$folder" || umount --recursive --lazy "$folder"
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir -p "$work/cache" "$work/warm"
mapfile -t dependencies < <(node -p "Object.entries(require('$source_folder/package.json').dependencies).map((d) => d.join('@')).join('\n')")
(cd "$work/warm" && npm init -y >/dev/null && npm install --silent --no-audit --no-fund --cache "$work/cache" "${dependencies[@]}" >/dev/null)

fail() { echo "fresh.sh: $*" >&2; return 1; }

inside() { # command..., in the system that is thrown away
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root NO_COLOR=1 \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy="$http_proxy"} "$@"
}

# A system of its own above the folder: nothing of it is left.
begin() { # release
    lower=$releases_folder/$1-fresh
    make_release "$1-fresh" tzdata >"$releases_folder/$1-fresh.log" 2>&1 || { tail -n 20 "$releases_folder/$1-fresh.log" >&2; return 1; }
    mkdir -p "$work/$1"
    mount -t tmpfs tmpfs "$work/$1"
    mkdir "$work/$1/upper" "$work/$1/work" "$work/$1/root"
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/$1/upper,workdir=$work/$1/work" "$work/$1/root"
    root=$work/$1/root
    mkdir -p "$root/packages" "$root/project" "$root/npm" "$root/cache" "$releases_folder/$1-archives/partial"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --bind "$releases_folder/$1-archives" "$root/var/cache/apt/archives"
    echo 'Binary::apt-get::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/keep"
    cp "$main" "$platform" "$root/packages"
    cp -r "$work/cache/." "$root/cache"
    # Node without its package: that would bring half of a compiler along.
    cp "$(readlink -f "$(command -v node)")" "$root/usr/bin/node"
    cp -r "$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")/." "$root/npm"
    printf '#!/bin/sh\nexec node /npm/bin/npm-cli.js "$@"\n' >"$root/usr/bin/npm"
    chmod 755 "$root/usr/bin/npm"
    echo '{"name": "project", "version": "1.0.0"}' >"$root/project/package.json"
}

install_packages() {
    inside rm -rf /project/node_modules /project/package-lock.json
    inside unshare --net sh -c 'cd /project && npm install --offline --cache /cache --no-audit --no-fund --foreground-scripts \
        --no-update-notifier /packages/*.tgz' 2>&1
}

try_release() { # release
    begin "$1" || fail "$1: no fresh system" || return 1
    local tool said line start seconds bytes
    for tool in g++ c++ cmake make ninja pkg-config; do
        ! inside sh -c "command -v $tool" >/dev/null || fail "$1 has $tool" || return 1
    done
    inside apt-get update -qq || return 1
    said=$(install_packages) || fail "$1: the first installation failed: $said" || return 1
    grep 'media-recorder:' <<<"$said"
    line=$(sed -n 's/^media-recorder:   sudo \(apt-get install -y .*\)$/\1/p' <<<"$said")
    [ -n "$line" ] || fail "$1: no line for apt in: $said" || return 1
    # shellcheck disable=SC2086
    inside $line -qq --no-install-recommends >/dev/null 2>&1 || fail "$1: $line" || return 1

    start=$(date +%s%N)
    said=$(install_packages) || fail "$1: $said" || return 1
    seconds=$(($(date +%s%N) - start))
    grep -q 'works here; nothing is compiled' <<<"$said" || fail "$1: $said" || return 1
    bytes=$(cat "$main" "$platform" | tar -tzvi | awk '{ sum += $3 } END { print sum }')

    inside apt-get install -y -qq --no-install-recommends xvfb x11-xserver-utils >/dev/null 2>&1 || fail "$1: xvfb" || return 1
    inside sh -c 'cd /project && Xvfb :7 -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 & server=$!
        cd /project; export DISPLAY=:7
        for i in 1 2 3 4 5 6 7 8 9 10; do xsetroot -solid "#406080" 2>/dev/null && break; sleep 1; done
        node_modules/.bin/media-recorder record --duration 1 --fps 10 a.mp4; status=$?
        node_modules/.bin/media-recorder recover a.mp4 2>recover.txt
        cp node_modules/@pelora/media-recorder-linux-x64/MediaRecorder.node /tmp/alone.node
        node -e "const r = require(\"/tmp/alone.node\"); r.setMonitorSource(r.getMonitorDevices()[0].path);
          r.registerScreenRecordingStartedCallback(() => setTimeout(() => r.stopRecording(), 1000));
          r.startRecording(\"alone.mp4\", 10, 640)"
        kill $server; exit $status' || fail "$1: the recording failed" || return 1
    grep -q 'failed to open the journal' "$root/project/recover.txt" || fail "$1: recover: $(cat "$root/project/recover.txt")" || return 1
    for film in a alone; do
        ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,nb_read_frames -of csv=p=0 \
            "$root/project/$film.mp4" | grep -q '^h264,[1-9]' || fail "$1: $film.mp4 has no picture" || return 1
    done
    printf '%s: installed in %d.%02d s, %d bytes unpacked, recorded with %s\n' "$1" $((seconds / 1000000000)) \
        $((seconds / 10000000 % 100)) "$bytes" "$(inside sh -c 'ldconfig -p | grep -o "libavcodec\.so\.[0-9]*" | head -n 1')"
    [ "$seconds" -lt $((most_seconds * 1000000000)) ] || fail "$1: that is longer than $most_seconds s" || return 1
    [ "$bytes" -lt $most_bytes ] || fail "$1: that is more than $most_bytes bytes" || return 1
}

status=0
for release in "${releases[@]}"; do
    echo "=== $release"
    try_release "$release" || status=1
done
exit $status
