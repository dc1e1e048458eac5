# Sourced by the scripts: installs with apt-get whatever Debian packages are
# missing (on a fresh Debian 12 machine, as root).
plx_need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs.
PLX_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config util-linux mount
  libgtest-dev libgmock-dev libbenchmark-dev qtbase5-dev)

plx_configure_build() { # <build dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
