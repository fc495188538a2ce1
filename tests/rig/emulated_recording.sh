#!/bin/bash
# Records a private X server with a module that was built for another architecture, in that architecture's Node, and
# has this machine's FFmpeg judge the file. For matrix.sh: the kernel must run that Node.
#
#   emulated_recording.sh BUILD_FOLDER      where MediaRecorder.node lies
set -euo pipefail

source_folder=$(cd "$(dirname "$0")/../.." && pwd)
. "$source_folder/tests/rig/painted_xvfb.sh"
work=$(mktemp -d)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

package=$work/node_modules/@pelora/media-recorder
mkdir -p "$package/build/release"
cp -r "$source_folder"/{package.json,lib} "$package"
cp "$1"/MediaRecorder.node "$package/build/release"
echo "Node $(node -p 'process.version + " for " + process.arch') loads a module for $(readelf -h "$1/MediaRecorder.node" | sed -n 's/ *Machine: *//p')"

start_painted_xvfb "$work"

cat >"$work/record.mjs" <<'J'
import { record } from '@pelora/media-recorder/promises';
import { setTimeout as sleep } from 'node:timers/promises';
const recording = await record({ file: process.argv[2], fps: 5 });
await Promise.race([sleep(3000), recording.finished]);
await recording.stop();
J
node "$work/record.mjs" "$work/a.mp4"
ffprobe -v error -select_streams v -count_frames -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$work/a.mp4"
# Every pixel of every picture.
ffmpeg -v error -i "$work/a.mp4" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
data = sys.stdin.buffer.read()
assert data and len(data) % (640 * 480 * 3) == 0, len(data)
for channel, expected in enumerate((40, 90, 160)):
    values = data[channel::3]
    worst = max(abs(min(values) - expected), abs(max(values) - expected))
    assert worst <= 6, (channel, min(values), max(values))
print(len(data) // (640 * 480 * 3), "pictures in the colour of the screen")'
