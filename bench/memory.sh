#!/usr/bin/env bash
# Resident memory of a recorder of a moving 1920x1080 screen after 30 seconds and at the end:
#   bench/memory.sh [seconds, default 300] [build folder, default build/release]
# Fails when it grew by more than 5 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
build=${2:-build/release}
. bench/screen.sh
print_machine
start_moving_screen "$build" 60
"$build/bench/recorder_bench" memory "$scratch/memory.mp4" "$seconds" 30 | tee "$scratch/result"
awk -F'growth_mib=' '{ exit !($2 <= 5) }' "$scratch/result" ||
    { echo "memory grew by more than 5 MiB" >&2; exit 1; }
