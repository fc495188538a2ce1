#!/bin/bash
# Cuts the power of a virtual machine that records on a disk of its own, with ext4, and recovers the recording from
# that disk: it decodes without an error, and at most five seconds are missing. 77: no machine is to be had here.
#
#   power_cut.sh RECORDER WRITER     the programs disk_recorder and media-recorder-writer
set -euo pipefail
recorder=$1
writer=$2
PATH=$PATH:/usr/sbin:/sbin
fps=10
for program in mkfs.ext4 e2fsck debugfs ffmpeg ffprobe; do
    command -v $program >/dev/null || { echo "power_cut: not available: no $program here"; exit 77; }
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/mr-power-XXXXXX")
guest=
cleanup() {
    [ -z "$guest" ] || kill "$guest" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
truncate -s 96M "$folder/disk"
mkfs.ext4 -q -F "$folder/disk"
mkdir "$folder/shared"

"$(dirname "$0")/../../rig/guest/run" --timeout 200 --writable "$folder/shared" --disk "$folder/disk" \
    --pidfile "$folder/machine" bash -c "modprobe virtio_blk && modprobe ext4 && mkdir -p /tmp/disk &&
    mount -t ext4 /dev/vda /tmp/disk && '$recorder' /tmp/disk/out.mp4 $fps '$folder/shared/pictures'" &
guest=$!
pictures() { cat "$folder/shared/pictures" 2>/dev/null || echo 0; }
# For a while beyond what is brought to the disk at once, and to a moment of chance.
wanted=$((fps * 12 + RANDOM % 40))
until [ "$(($(pictures)))" -ge $wanted ]; do
    if ! kill -0 $guest 2>/dev/null; then
        wait $guest && status=0 || status=$?
        guest=
        [ $status -eq 77 ] && exit 77
        echo "power_cut: the machine ended early ($status)"
        exit 1
    fi
    sleep 0.05
done
kill -KILL "$(cat "$folder/machine")"
recorded=$(($(pictures)))
wait $guest || true
guest=

# What the kernel does when the machine is switched on again.
e2fsck -fy "$folder/disk" >"$folder/log" 2>&1 || [ $? -le 2 ]
for file in out.mp4 out.mp4.journal; do
    debugfs -R "dump /$file $folder/$file" "$folder/disk" >>"$folder/log" 2>&1
done
ls -l "$folder"/out.mp4*
"$writer" recover "$folder/out.mp4"
[ -z "$(ffmpeg -v error -xerror -nostdin -i "$folder/out.mp4" -f null - 2>&1)" ]
decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$folder/out.mp4")
echo "power_cut: $decoded of $recorded pictures, $fps a second, are there: $((recorded - decoded)) missing"
[ $((recorded - decoded)) -le $((5 * fps)) ]
