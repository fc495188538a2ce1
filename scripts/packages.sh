# The Debian packages that building, the demo and the tests need; sourced by demo.sh and test.sh.

# build_packages_of <group>...: the packages that lib/dependencies.txt names for building these groups.
build_packages_of() {
  awk -v groups=" $* " 'index(groups, " " $1 " ") && !seen[$4]++ { print $4 }' \
    "$(dirname "${BASH_SOURCE[0]}")/../lib/dependencies.txt"
}

mapfile -t build_packages < <(build_packages_of tool ffmpeg pipewire portal x11)
build_packages+=(make)
demo_packages=(ffmpeg xvfb)
test_packages=(
  git clang clang-format clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg procps python3 util-linux binutils libc-bin
  # X servers, window managers, synthetic input
  xvfb xserver-xorg-core xserver-xorg-video-dummy openbox picom xdotool x11-utils x11-xserver-utils xterm libgtk-3-dev
  # the review page in a real browser
  chromium
  # the command line in terminals and shells
  tmux bash zsh fish man-db xauth
  # buses, sound and video graph, portal
  dbus pipewire pipewire-bin wireplumber xdg-desktop-portal
  # the allocator of a host like Electron
  libmimalloc-dev
  # the guest kernel with real input and video devices
  qemu-system-x86 busybox-static kmod xz-utils cpio v4l-utils
)

# Node and npm come from Debian only where there are none yet: another Node may be in use.
add_node_packages() {
  command -v node >/dev/null || build_packages+=(nodejs)
  command -v npm >/dev/null || build_packages+=(npm)
}

# install_packages <package>...: says what is missing, then installs just that, as root or by sudo.
install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "All ${#} Debian packages that this needs are installed."
    return
  fi
  echo "This installs ${#missing[@]} Debian packages:"
  printf '%s\n' "${missing[*]}" | fold -s -w 100 | sed 's/^/  /'
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Run this as root, or install sudo." >&2; return 1; }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >"${TMPDIR:-/tmp}/media-recorder-apt.$$.log" 2>&1 ||
    { tail -n 20 "${TMPDIR:-/tmp}/media-recorder-apt.$$.log" >&2; return 1; }
  rm -f "${TMPDIR:-/tmp}/media-recorder-apt.$$.log"
}
