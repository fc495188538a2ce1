#!/bin/bash
# Records on a FAT file system, as memory cards and USB sticks have it: until both processes are killed, which is recovered
# there; and until it is full. Both films decode without an error, and at most a second is missing, and the three pictures
# that wait where an emulated processor is slower than life. 77: no machine is to be had here.
#
#   fat_disk.sh RECORDER WRITER     the programs disk_recorder and media-recorder-writer
set -euo pipefail
recorder=$1
writer=$2
fps=5
for program in busybox ffmpeg ffprobe; do
    command -v $program >/dev/null || { echo "fat_disk: not available: no $program here"; exit 77; }
done

folder=$(mktemp -d "${TMPDIR:-/tmp}/mr-fat-XXXXXX")
trap 'rm -rf "$folder"' EXIT
truncate -s 64M "$folder/disk"
busybox mkdosfs "$folder/disk" >/dev/null
mkdir "$folder/shared"

# In the machine: out.mp4 of each part is copied to the shared folder, beside how many pictures there were.
cat >"$folder/shared/script" <<'GUEST'
set -eu
recorder=$1
writer=$2
fps=$3
shared=$4
modprobe virtio_blk
# The kernel finds no modprobe of its own in the guest.
modprobe -a vfat nls_cp437 nls_ascii nls_utf8
disk=/tmp/disk
mkdir -p $disk
mount -t vfat /dev/vda $disk

"$recorder" $disk/killed.mp4 "$fps" /tmp/pictures &
host=$!
until [ "$(($(cat /tmp/pictures 2>/dev/null || echo 0)))" -ge $((4 * fps)) ]; do sleep 0.05; done
for process in /proc/[0-9]*; do
    [ "$(cat "$process/comm" 2>/dev/null)" != recordingwriter ] || writing=${process#/proc/}
done
kill -KILL "$writing" $host
wait $host || true
while [ -e "/proc/$writing" ] && ! grep -q '^State:.Z' "/proc/$writing/status" 2>/dev/null; do sleep 0.05; done
"$writer" recover $disk/killed.mp4
[ ! -e $disk/killed.mp4.journal ]
cp $disk/killed.mp4 /tmp/pictures "$shared"
mv "$shared/pictures" "$shared/killed.pictures"

# All but 1 MB.
free=$(df -k $disk | awk 'END { print $4 }')
head -c $(((free - 1024) * 1024)) /dev/zero >$disk/filling
"$recorder" $disk/full.mp4 "$fps" /tmp/pictures | tee "$shared/full.log" || true
[ ! -e $disk/full.mp4.journal ]
ls -l $disk
cp $disk/full.mp4 /tmp/pictures "$shared"
mv "$shared/pictures" "$shared/full.pictures"
umount $disk
GUEST
"$(dirname "$0")/../../rig/guest/run" --timeout 200 --writable "$folder/shared" --disk "$folder/disk" \
    bash "$folder/shared/script" "$recorder" "$writer" $fps "$folder/shared" && status=0 || status=$?
[ $status -ne 77 ] || exit 77
[ $status -eq 0 ] || { echo "fat_disk: the machine ended with $status"; exit 1; }

for film in killed full; do
    recorded=$(($(cat "$folder/shared/$film.pictures")))
    [ -z "$(ffmpeg -v error -xerror -nostdin -i "$folder/shared/$film.mp4" -f null - 2>&1)" ]
    decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
        "$folder/shared/$film.mp4")
    echo "fat_disk: $film: $decoded of $recorded pictures, $fps a second, are there"
    [ $((recorded - decoded)) -le $((fps + 3)) ]
done
grep -q '^disk_recorder: av_interleaved_write_frame failed for ' "$folder/shared/full.log"
