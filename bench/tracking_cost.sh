#!/usr/bin/env bash
# What reading 12 input devices costs a recording of a moving 1280x720 screen; see tracking_cost.cpp:
#   bench/tracking_cost.sh [rounds, default 7 [seconds each, default 10 [build folder]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${3:-build/release}
screen_size=1280x720
. bench/screen.sh
print_machine
start_moving_screen "$build" 60
"$build/bench/tracking_cost" "${1:-7}" "${2:-10}"
