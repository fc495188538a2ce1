# A private X server whose screen, 640x480, has one colour throughout: red 40, green 90, blue 160. Sourced by scripts.

# start_painted_xvfb <folder>: leads DISPLAY to it, and `server` is its process. The screen is a file in the folder, so
# that no X client is needed to paint it.
start_painted_xvfb() {
    local number
    mkfifo "$1/display"
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset -fbdir "$1" 3>"$1/display" >/dev/null 2>&1 &
    server=$!
    read -r number <"$1/display"
    # Everything behind the file's header and its colour map.
    python3 - "$1/Xvfb_screen0" <<'P'
import struct, sys
with open(sys.argv[1], 'r+b') as screen:
    header = struct.unpack('>25I', screen.read(100))
    screen.seek(header[0] + header[19] * 12)
    screen.write(bytes([160, 90, 40, 0]) * (640 * 480))
P
    export DISPLAY=":$number"
}
