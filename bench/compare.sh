#!/usr/bin/env bash
# Prints what a frame costs beside what it is measured against, all in one run:
#   bench/compare.sh [build folder, default build/release]
# ROUNDS (5) and SECONDS_EACH (5) set the runs of the whole pipeline.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-5}
fps=30
. bench/screen.sh

for tool in ffmpeg Xvfb; do
    command -v "$tool" >/dev/null || { echo "compare.sh needs $tool" >&2; exit 1; }
done
if [[ ! -x $build/bench/media_recorder_bench ]]; then
    echo "build first: cmake --preset release && cmake --build --preset release" >&2
    exit 1
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '%-44s %12s %12s %8s   %s\n' "$@"; }

print_machine
echo
row "" "ours" "peer" "ratio" "target"

# --- pixels -----------------------------------------------------------------------------------
"$build/bench/media_recorder_bench" --benchmark_filter='memcpy|convert/32Bits$|scale|yuv' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv >"$scratch/pixels.csv" 2>/dev/null
microseconds() { awk -F, -v name="\"$1_median\"" '$1 == name { print $3 }' "$scratch/pixels.csv"; }
compare_pixels() {  # LABEL OURS PEER TARGET; ratio of times
    local ours peer
    ours=$(microseconds "$2")
    peer=$(microseconds "$3")
    row "$1" "$(printf '%.0f us' "$ours")" "$(printf '%.0f us' "$peer")" \
        "$(ratio "$ours" "$peer")" "$4"
}
compare_pixels "conversion 1920x1080x32 / memcpy" convert/32Bits memcpyOfAsManyBytes "<= 1.50"
compare_pixels "scaling to 1280x720 / plain loop" scale/best scalePlainLoop "<= 0.20"
compare_pixels "RGB24 to 4:2:0 / libswscale" yuv420/best yuv420ByLibswscale ""

# --- the whole pipeline -----------------------------------------------------------------------
start_moving_screen "$build" 120

# The different screens that a recording holds: the painter numbers them in 16 squares.
distinct_screens() {
    ffmpeg -nostdin -loglevel error -i "$1" -fps_mode passthrough \
        -vf 'crop=512:32:0:0,scale=16:1:flags=area,format=gray,lutyuv=y=gte(val\,128)' \
        -f framemd5 - | grep -v '^#' | awk '{ print $NF }' | sort -u | wc -l
}
frames_of() {
    ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
        -of csv=p=0 "$1"
}
measure() {  # NAME COMMAND...
    local name=$1 cpu
    shift
    cpu=$("$build/bench/pipeline_bench" time "$@" 2>"$scratch/$name.log" |
        sed -n 's/^wall=.* cpu=//p')
    distinct_screens "$scratch/$name.mp4" |
        awk -v s="$seconds" '{ print $1 / s }' >>"$scratch/$name.rate"
    frames_of "$scratch/$name.mp4" |
        awk -v c="$cpu" '{ print 1000 * c / $1 }' >>"$scratch/$name.cpu"
}
for _ in $(seq "$rounds"); do
    measure ours "$build/bench/pipeline_bench" record "$scratch/ours.mp4" "$seconds" "$fps"
    measure peer ffmpeg -nostdin -loglevel error -y -f x11grab -framerate 1000 \
        -video_size 1920x1080 -t "$seconds" -i "$DISPLAY" -c:v libx264 -preset medium -crf 23 \
        -bf 0 -g "$fps" -pix_fmt yuv420p -fps_mode passthrough "$scratch/peer.mp4"
done
ours=$(median <"$scratch/ours.rate")
peer=$(median <"$scratch/peer.rate")
row "unpaced pipeline, different frames a second" "$ours" "$peer" "$(ratio "$ours" "$peer")" \
    ">= 1.15"
ours=$(median <"$scratch/ours.cpu")
peer=$(median <"$scratch/peer.cpu")
row "the same, CPU ms a frame, writer included" "$(printf '%.1f' "$ours")" "$(printf '%.1f' "$peer")" \
    "$(ratio "$ours" "$peer")" "<= 0.85"
for name in ours peer; do
    echo "  runs of $name: $(paste -sd' ' "$scratch/$name.rate") frames/s;" \
        "$(awk '{ printf "%.1f ", $1 }' "$scratch/$name.cpu")ms/frame"
done

# --- the start --------------------------------------------------------------------------------
latency_row() {  # LABEL, the figures on standard input
    local median worst
    IFS='= ' read -r _ median _ worst
    row "$1" "$median" "" "" "< 60 (worst $worst)"
}
"$build/bench/recorder_bench" latency "$scratch/latency.mp4" 9 |
    latency_row "start to started handler (C++), ms"
if [[ -e $build/MediaRecorder.node ]] && command -v node >/dev/null; then
    PELORA_LINUX_SESSION=x11 node bench/latency.cjs 9 |
        latency_row "startRecording to started callback (JS), ms"

    # --- memory ---------------------------------------------------------------------------------
    PELORA_LINUX_SESSION=x11 node bench/host_memory.cjs 20 | {
        IFS='= ' read -r _ host _ writer
        row "resident memory of Node while recording, MiB" "$host" "" "" "<= 100"
        row "and of the process that writes the file" "$writer" "" "" ""
    }
fi
