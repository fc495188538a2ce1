#!/bin/sh
# Measures how far sound and picture of a recording lie apart; see av_sync.cpp.
# Usage: bench/av_sync.sh [seconds [pauses [pictures per second]]]
set -e
cd "$(dirname "$0")/.."
cmake --preset dev -DMEDIARECORDER_BENCH=ON >/dev/null
cmake --build --preset dev --target av_sync >/dev/null
exec build/dev/bench/av_sync "$@"
