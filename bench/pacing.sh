#!/usr/bin/env bash
# How punctual and even pictures are, and what a recording costs beside its peer:
#   bench/pacing.sh [late] [sound] [pointer] [cost]     all of them without an argument
# ROUNDS (5) alternating runs each, of SECONDS_EACH (10); prints every run and the medians. Needs
# Xvfb, ffmpeg and a private PipeWire (see docs/testing.md).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/dev}
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-10}
what=${*:-late sound pointer cost}
. bench/screen.sh
if [[ -z ${BUILD:-} ]]; then
    cmake --preset dev -DMEDIARECORDER_BENCH=ON >/dev/null
    cmake --build --preset dev \
        --target pacing wayland_pointer_bench recorder_bench pipeline_bench rig_painter media_recorder_writer >/dev/null
fi
print_machine
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Medians of each figure of the lines that begin with a name: NAME FILE
medians() {
    awk -v name="$1" '
        $0 ~ "^" name " " {
            for (i = 1; i <= NF; ++i) {
                if (split($i, pair, "=") == 2) { values[pair[1]] = values[pair[1]] " " pair[2] }
            }
        }
        END {
            for (key in values) {
                count = split(values[key], sorted, " ")
                for (i = 2; i <= count; ++i) {
                    for (j = i; j > 1 && sorted[j - 1] + 0 > sorted[j] + 0; --j) {
                        swap = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = swap
                    }
                }
                printf " %s=%s", key, sorted[int((count + 1) / 2)]
            }
            print ""
        }' "$2"
}

if [[ $what == *late* ]]; then
    for busy in 0 2; do
        echo "--- from due to taken, ms, beside $busy busy threads"
        for _ in $(seq "$rounds"); do
            "$build/bench/pacing" late "$seconds" "$busy"
        done | tee "$scratch/late$busy"
        for name in recorder yielding; do
            echo "median of $name:$(medians "$name" "$scratch/late$busy")"
        done
    done
    echo "--- the first picture after a pause, ms later than its interval"
    for _ in $(seq "$rounds"); do
        "$build/bench/pacing" resume 50
    done | tee "$scratch/resume"
    echo "median:$(medians resume "$scratch/resume")"
fi

if [[ $what == *sound* ]]; then
    echo "--- time between pictures beside sound, ms"
    for _ in $(seq "$rounds"); do
        for fps in 30 60; do
            for quantum in 512 1024; do
                "$build/bench/pacing" sound "$fps" "$quantum" "$seconds" |
                    sed "s/^sound/sound-$fps-$quantum/"
            done
        done
    done | tee "$scratch/sound"
    for fps in 30 60; do
        for quantum in 512 1024; do
            echo "median of $fps, $quantum:$(medians "sound-$fps-$quantum" "$scratch/sound")"
        done
    done
fi

if [[ $what == *pointer* ]]; then
    echo "--- the Wayland pointer's path beside four busy threads, ms"
    for _ in $(seq "$rounds"); do
        "$build/bench/wayland_pointer_bench" 4 "$seconds"
    done | tee "$scratch/pointer"
    echo "median of pointer:$(medians pointer "$scratch/pointer")"
fi

cpu_of() {
    "$build/bench/pipeline_bench" time "$@" 2>/dev/null | sed -n 's/^wall=.* cpu=//p'
}
cost_of() {  # NAME FPS
    for _ in $(seq "$rounds"); do
        echo "$1 ours=$(cpu_of "$build/bench/recorder_bench" record "$scratch/ours.mp4" "$seconds" "$2")" \
            "peer=$(cpu_of ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 \
                -framerate "$2" -video_size 1920x1080 -t "$seconds" -i "$DISPLAY" -c:v libx264 \
                -preset medium -crf 23 -bf 0 -g "$2" -pix_fmt yuv420p "$scratch/peer.mp4")"
    done | tee "$scratch/$1"
    medians "$1" "$scratch/$1" | awk -v name="$1" '{
        for (i = 1; i <= NF; ++i) { split($i, pair, "="); value[pair[1]] = pair[2] }
        printf "median of %s: ours=%s peer=%s ratio=%.2f\n", name, value["ours"], value["peer"],
            value["ours"] / value["peer"]
    }'
}
if [[ $what == *cost* ]]; then
    echo "--- CPU seconds of $seconds s at 1920x1080, the writer's process included"
    start_moving_screen "$build" 60
    cost_of moving-30 30
    kill -STOP "${screen_pids[0]}"
    cost_of still-5 5
    cost_of still-30 30
    kill -CONT "${screen_pids[0]}"
fi
