# Sourced: a private X server with a moving picture, ended with the script; 1920x1080 unless
# `screen_size` says otherwise.
#   start_moving_screen BUILD_FOLDER [CHANGES_A_SECOND]   sets DISPLAY and `scratch`
scratch=$(mktemp -d)
screen_pids=()

end_screen() {
    for pid in "${screen_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap end_screen EXIT

wait_for_line() {  # FILE
    for _ in $(seq 200); do
        [[ -s $1 ]] && return 0
        sleep 0.05
    done
    echo "nothing came in $1" >&2
    return 1
}

start_moving_screen() {
    local build=$1 changes=${2:-100}
    Xvfb -displayfd 3 -screen 0 "${screen_size:-1920x1080}x24" -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    screen_pids=("$!")
    wait_for_line "$scratch/display"
    DISPLAY=:$(tr -d '\n' <"$scratch/display")
    export DISPLAY
    "$build/tests/rig/painter/rig_painter" moving "$changes" >"$scratch/painter" &
    screen_pids=("$!" "${screen_pids[@]}")
    wait_for_line "$scratch/painter"
}

print_machine() {
    echo "machine: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | xargs), $(nproc) CPUs," \
        "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
        "Linux $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "versions: $(ffmpeg -version | head -1 | cut -d' ' -f1-3)," \
        "libx264 $(dpkg-query -W -f '${Version}' 'libx264-*' 2>/dev/null || echo '?')," \
        "Xvfb $(dpkg-query -W -f '${Version}' xvfb 2>/dev/null || echo '?')," \
        "$(c++ --version | head -1)"
}
