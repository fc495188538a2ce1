#!/usr/bin/env bash
# How late keys are noticed beside a recording of a moving 1920x1080 screen; see input_lag.cpp:
#   bench/input_lag.sh [seconds each, default 30 [busy threads beside it, default 0 [build folder]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${3:-build/release}
. bench/screen.sh
print_machine
start_moving_screen "$build" 60
"$build/bench/input_lag" "${1:-30}" "${2:-0}"
