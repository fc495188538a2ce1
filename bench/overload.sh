#!/usr/bin/env bash
# What a machine without time loses of a recording of 1920x1080 with sound, late and skipping:
#   bench/overload.sh [FPS [SECONDS [BUSY]]]     60, 20, beside 4 busy loops; see overload.cpp
# ROUNDS (3) of each. Needs Xvfb, ffmpeg and a private PipeWire (see docs/testing.md).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/dev}
. bench/screen.sh
if [[ -z ${BUILD:-} ]]; then
    cmake --preset dev -DMEDIARECORDER_BENCH=ON >/dev/null
    cmake --build --preset dev --target overload rig_painter media_recorder_writer >/dev/null
fi
print_machine
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
start_moving_screen "$build" 60
for _ in $(seq "${ROUNDS:-3}"); do
    for mode in ${MODES:-late skip}; do
        "$build/bench/overload" "$mode" "${1:-60}" "${2:-20}" "${3:-4}"
    done
done
