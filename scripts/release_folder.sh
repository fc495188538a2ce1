# Debian releases in folders of their own, by debootstrap; sourced by scripts that build or test in them.
#
# RELEASES_FOLDER  where the folders are kept for the next run (default: ${TMPDIR:-/tmp}/mediarecorder-releases)
# RELEASES_MIRROR  the Debian mirror (default: the one that this machine's apt uses)
# UBUNTU_MIRROR    the mirror of jammy and noble, Ubuntu 22.04 and 24.04

releases_folder=${RELEASES_FOLDER:-${TMPDIR:-/tmp}/mediarecorder-releases}

# need_release_folders <argument>...: checks what this needs, and restarts the script with these arguments in a mount
# namespace of its own: whatever happens, no mount is left behind.
need_release_folders() {
    local name
    name=$(basename "$0")
    if [ "$(id -u)" -ne 0 ]; then
        echo "$name: must be run as root, for debootstrap and chroot" >&2
        exit 2
    fi
    if ! command -v debootstrap >/dev/null; then
        echo "$name: debootstrap is missing; sudo apt-get install debootstrap" >&2
        exit 2
    fi
    if [ -z "${RELEASES_UNSHARED:-}" ]; then
        RELEASES_UNSHARED=1 exec unshare --mount --propagation private "$0" "$@"
    fi
    releases_mirror=${RELEASES_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' 'Component: main' |
        grep -E '/debian/?$' | head -n 1 || true)}
    if [ -z "$releases_mirror" ]; then
        echo "$name: apt knows no Debian mirror; name one in RELEASES_MIRROR" >&2
        exit 2
    fi
    mkdir -p "$releases_folder"
}

# in_release <release> <command>...
in_release() {
    chroot "$releases_folder/$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy="$http_proxy"} "${@:2}"
}

# in_emulation <release> <command>...: as in_release, where the kernel runs arm64's programs too, from memory as well. It
# is told so in a table of a user namespace of our own, so that this machine's stays as it is. Linux before 6.7 has one
# table for all: there the machine's must name the emulator, as it does where qemu-user-static is installed.
emulator_magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
emulator_mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
in_emulation() {
    local inside
    # In the namespace: a table, then the command.
    # shellcheck disable=SC2016
    inside='
        if mount -t binfmt_misc binfmt_misc "$0/proc/sys/fs/binfmt_misc" 2>/dev/null; then
            printf %s "$EMULATOR" | chroot "$0" /usr/bin/tee /proc/sys/fs/binfmt_misc/register >/dev/null
        elif [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
            echo "this kernel needs qemu-user-static on the machine itself" >&2
            exit 2
        fi
        exec "$@"'
    # Users keep their numbers in it, which is arranged from outside; who is root there needs a new program to act as root.
    # shellcheck disable=SC2016
    EMULATOR=":emulated-arm64:M::$emulator_magic:$emulator_mask:/usr/bin/qemu-aarch64-static:POF" \
        unshare --user --mount sh -ec 'echo $$ >&3; exec 3>&-; until [ "$(id -u)" = 0 ]; do sleep 0.1; done; exec sh -ec "$@"' sh \
        "$inside" "$releases_folder/$1" chroot "$releases_folder/$1" \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root "${@:2}" \
        3> >(read -r process && echo 0 0 4294967295 >"/proc/$process/gid_map" && echo 0 0 4294967295 >"/proc/$process/uid_map")
}

# make_release <release> <package>...: the folder with these packages, and this source read-only at /source. What stands
# behind a "-" in the release's name tells several folders of one release apart; one for "-arm64" takes its packages too.
make_release() {
    local root=$releases_folder/$1 suite=${1%%-*} mirror=$releases_mirror components=main file
    case $suite in jammy | noble) mirror=${UBUNTU_MIRROR:-http://archive.ubuntu.com/ubuntu/} components="main universe" ;; esac
    # debootstrap removes its own folder when it is through.
    if [ ! -x "$root/usr/bin/apt-get" ] || [ -d "$root/debootstrap" ]; then
        rm -rf --one-file-system "$root"
        debootstrap --variant=minbase --components="${components/ /,}" "$suite" "$root" "$mirror"
    fi
    # An archived release's index is past its date.
    echo "deb [check-valid-until=no] $mirror $suite $components" >"$root/etc/apt/sources.list"
    for file in /etc/resolv.conf /etc/hosts; do
        cp --dereference "$file" "$root$file"
    done
    mkdir -p "$root/source"
    mount --bind -o ro "$source_folder" "$root/source"
    mount -o remount,bind,ro "$root/source"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    in_release "$1" dpkg-query -W "${@:2}" >/dev/null 2>&1 && return
    case $1 in *-arm64) in_release "$1" dpkg --add-architecture arm64 ;; esac
    in_release "$1" apt-get update
    in_release "$1" apt-get install -y --no-install-recommends "${@:2}"
}
