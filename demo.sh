#!/usr/bin/env bash
# Installs what is missing, builds, and records 5 seconds of the desktop to recording.mp4.
# Without a desktop it starts a private X server that shows something moving.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

add_node_packages
install_packages "${build_packages[@]}" "${demo_packages[@]}"

echo "Building (the first time takes a minute or two) ..."
if ! npm ci --omit=dev --no-audit --no-fund --loglevel=error --foreground-scripts >build-demo.log 2>&1; then
  tail -n 40 build-demo.log >&2
  exit 1
fi
rm -f build-demo.log

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop found; recording a private X server instead."
  folder=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$folder/display" 2>/dev/null &
  started+=($!)
  for _ in $(seq 200); do [ -s "$folder/display" ] && break; sleep 0.05; done
  [ -s "$folder/display" ] || { echo "Xvfb did not start." >&2; exit 1; }
  DISPLAY=":$(cat "$folder/display")"
  export DISPLAY
  rm -rf "$folder"
  c++ -std=c++20 -O2 tests/rig/painter/painter.cpp -o build/moving-picture $(pkg-config --cflags --libs x11)
  build/moving-picture moving >/dev/null &
  started+=($!)
fi

node scripts/demo.mjs recording.mp4 5
