#!/usr/bin/env bash
# The stacked capture of a real desktop: a window manager and ten terminals on 1920x1080.
#   bench/x11_desktop.sh [BENCH_PROGRAM]...   (default: this checkout's release build)
# ROUNDS (5) alternate between the programs.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=("$@")
[[ $# -gt 0 ]] || programs=(build/release/bench/x11_modes_bench)
. bench/screen.sh
for tool in Xvfb openbox xterm xwininfo; do
    command -v "$tool" >/dev/null || { echo "x11_desktop.sh needs $tool" >&2; exit 1; }
done

print_machine
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$scratch/display" 2>/dev/null &
screen_pids=("$!")
wait_for_line "$scratch/display"
DISPLAY=:$(tr -d '\n' <"$scratch/display")
export DISPLAY HOME=$scratch
openbox --sm-disable 2>/dev/null &
screen_pids=("$!" "${screen_pids[@]}")
for index in $(seq 0 9); do
    xterm -geometry "100x30+$((120 * index))+$((50 * index))" -e sh -c 'seq 1 25; exec sleep 3600' &
    screen_pids=("$!" "${screen_pids[@]}")
done
clients() { xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o 0x | wc -l; }
for _ in $(seq 200); do
    [[ $(clients) -eq 10 ]] && break
    sleep 0.05
done
sleep 2
for _ in $(seq "${ROUNDS:-5}"); do
    for program in "${programs[@]}"; do
        echo "$program: $("$program" desktop)"
    done
done
