#!/usr/bin/env bash
# Which of libx264's presets keeps up with a large screen, and how large its file gets:
#   [screen_size=3840x2160] [painted=30] [seconds=8] [fps=30] bench/presets.sh [PRESET ...]
# records a moving picture, painted so many times a second, without sound. "kept" is the film's length by
# life's with pictures taken late: 100 % is life's speed. "cpu" is of the recorder and the process that writes,
# "screen" of the X server and of what paints there, which have to share the machine here, and "others" of
# everybody else: where that isn't next to nothing, repeat the row.
set -euo pipefail
cd "$(dirname "$0")/.."
screen_size=${screen_size:-3840x2160}
seconds=${seconds:-8}
fps=${fps:-30}
. bench/screen.sh
start_moving_screen build/release "${painted:-30}"
print_machine
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $screen_size, $fps frames/s, painted ${painted:-30} times a second, $seconds s"
# Seconds of processor time that the screen's two processes have had.
screen_cpu() {
    local pid sum=0
    for pid in "${screen_pids[@]}"; do
        sum=$((sum + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
    done
    awk "BEGIN { print $sum / $(getconf CLK_TCK) }"
}
# And all processors: busy, the hypervisor's share included.
machine_cpu() {
    awk "/^cpu / { print (\$2 + \$3 + \$4 + \$7 + \$8 + \$9) / $(getconf CLK_TCK) }" /proc/stat
}
presets=("$@")
[[ $# -gt 0 ]] || presets=(ultrafast superfast veryfast faster fast medium)
printf '%-10s %8s %8s %8s %10s %8s %8s %8s %8s\n' preset kept pictures late worst MB/min cpu screen others
for preset in "${presets[@]}"; do
    film=$scratch/$preset.mp4
    before=$(screen_cpu)
    machine_before=$(machine_cpu)
    # bash's `times`: user and system time of what has ended.
    bash -c 'node cli/media-recorder.mjs record --json --quiet --overload late --preset "$0" --fps "$1" --duration "$2" "$3" >"$4" 2>"$4.err"; times >"$4.times"' \
        "$preset" "$fps" "$seconds" "$film" "$scratch/facts"
    node -e '
      const { readFileSync } = require("node:fs");
      const [preset, facts, fps, screen, machine] = process.argv.slice(1);
      const { video, bytes, startedMs, stoppedMs, late } = JSON.parse(readFileSync(facts, "utf8"));
      const lived = (stoppedMs - startedMs) / 1000;
      const cpu = [...readFileSync(`${facts}.times`, "utf8").split("\n")[1].matchAll(/(\d+)m([\d.]+)s/g)].reduce((sum, [, m, s]) => sum + m * 60 + Number(s), 0);
      const cells = [preset.padEnd(10), `${((100 * video.frames) / fps / lived).toFixed(1)} %`, video.frames, late?.pictures ?? 0, `${late?.worstMs ?? 0} ms`, (bytes / 1e6 / (video.frames / fps) * 60).toFixed(0), `${cpu.toFixed(1)} s`, `${screen} s`, `${Math.max(0, machine - screen - cpu).toFixed(1)} s`];
      console.log(cells[0], ...[8, 8, 8, 10, 8, 8, 8, 8].map((width, index) => String(cells[index + 1]).padStart(width)));
    ' "$preset" "$scratch/facts" "$fps" "$(awk "BEGIN { printf \"%.1f\", $(screen_cpu) - $before }")" "$(awk "BEGIN { print $(machine_cpu) - $machine_before }")"
    rm -f "$film"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
