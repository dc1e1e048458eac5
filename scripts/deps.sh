# Sourced by the scripts: installs with apt-get whatever Debian packages are
# missing (on a fresh Debian 12 machine, as root).
plx_need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  plx_apt update -qq
  plx_apt install -y -qq --no-install-recommends "${missing[@]}"
}

# apt-get, one at a time among these scripts: apt's own lock makes a second
# apt-get fail at once rather than wait (scripts/test and scripts/device
# started side by side on a fresh machine would both install).
plx_apt() {
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive flock -w 1800 /var/lock/plx-apt.lock \
    apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# What every build needs.
PLX_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config util-linux mount
  libgtest-dev libgmock-dev libbenchmark-dev qtbase5-dev)

plx_configure_build() { # <build dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
