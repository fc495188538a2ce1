#!/bin/bash
# Packs the package and installs the tarball into an empty project, as a user would: builds from the
# packed files alone, then loads the module, runs the command line, and records a private X server.
# Run before a release; needs what building needs, and Xvfb.
#
#   tests/package.sh
set -euo pipefail

source_folder=$(cd "$(dirname "$0")/.." && pwd)
. "$source_folder/tests/rig/painted_xvfb.sh"
work=$(mktemp -d)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n=== %s\n' "$*"; }

step "publint, attw"
(cd "$source_folder" && npm run --silent lint:package)

step "npm pack"
mkdir "$work/project"
(cd "$source_folder" && npm pack --ignore-scripts --silent --pack-destination "$work")
tarball=$(echo "$work"/*.tgz)
ls -lh "$tarball" | awk '{ print $5, $NF }'

step "npm install into an empty project"
cd "$work/project"
npm init -y >/dev/null
npm install --no-audit --no-fund --foreground-scripts "$tarball"
installed=node_modules/@pelora/media-recorder
test -f "$installed/build/release/MediaRecorder.node"

step "require and import, without a desktop"
unset DISPLAY WAYLAND_DISPLAY PELORA_LINUX_SESSION
expect_refusal() { # command ...
    local said
    if said=$("$@" 2>&1); then
        echo "$* loaded without a desktop" >&2
        exit 1
    fi
    grep -q 'No supported Linux desktop session detected' <<<"$said" || { echo "$said" >&2; exit 1; }
}
expect_refusal node -e 'require("@pelora/media-recorder")'
expect_refusal node --input-type=module -e 'await import("@pelora/media-recorder")'

step "the command line"
npx --no-install media-recorder --version
set +e
npx --no-install media-recorder list
status=$?
set -e
[ "$status" -eq 3 ] || { echo "list without a desktop ended with $status, not 3" >&2; exit 1; }

step "a recording"
start_painted_xvfb "$work"
npx --no-install media-recorder record --duration 1 --fps 10 --events a.json a.mp4
npx --no-install media-recorder review a.mp4 a.json
test -s a.mp4 && test -s a.review.html

step "done: the packed files install, build, record and review"
