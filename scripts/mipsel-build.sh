# Sourced by scripts/test-mipsel and scripts/device: the cross build for the
# device CPU (little-endian MIPS32) with the mipsel QtCore it links against,
# unpacked from Debian's packages under the build tree, never installed into
# the system (it would conflict with the native Qt).
. "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

plx_unpack_debs() { # <dir> <package...>: Debian's mipsel packages unpacked into <dir>,
  # once: a later call with the same list keeps what is there
  local dir=$1 deb
  shift
  [ "$(cat "$dir/.complete" 2>/dev/null)" != "$*" ] || return 0
  echo "== unpacking mipsel $* into $dir"
  rm -rf "$dir" "$dir.debs"
  mkdir -p "$dir" "$dir.debs"
  (cd "$dir.debs" && apt-get download -qq "${@/%/:mipsel}" 2>/dev/null)
  for deb in "$dir.debs"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$dir.debs"
  echo "$*" > "$dir/.complete"
}

plx_mipsel_build() { # <build dir>: builds everything there (sysroot in <build dir>/sysroot)
  local build=$1 sysroot=$1/sysroot tool
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    dpkg --add-architecture mipsel
    plx_apt update -qq
  fi
  plx_need_packages "${PLX_BUILD_PACKAGES[@]}" g++-mipsel-linux-gnu binutils-mipsel-linux-gnu \
    file libgtest-dev:mipsel libgmock-dev:mipsel

  local qt_packages=(libqt5core5a qtbase5-dev qtbase5-dev-tools libdouble-conversion3 libglib2.0-0
    libicu72 libpcre2-16-0 libpcre2-8-0 libzstd1 zlib1g libffi8 libmount1 libselinux1 libblkid1)
  plx_unpack_debs "$sysroot" "${qt_packages[@]}"
  mkdir -p "$sysroot/lib"
  # The cross C and C++ libraries, where the device's loader looks for them.
  ln -sf /usr/mipsel-linux-gnu/lib/* "$sysroot/lib/"
  # Qt's CMake files name its build tools and mkspec: the build machine's.
  mkdir -p "$sysroot/usr/lib/mipsel-linux-gnu/qt5/bin" "$sysroot/usr/lib/qt5/bin" \
    "$sysroot/usr/lib/mipsel-linux-gnu/qt5/mkspecs"
  for tool in /usr/lib/qt5/bin/*; do
    ln -sf "$tool" "$sysroot/usr/lib/qt5/bin/"
    ln -sf "$tool" "$sysroot/usr/lib/mipsel-linux-gnu/qt5/bin/"
  done
  ln -sfn /usr/lib/x86_64-linux-gnu/qt5/mkspecs/linux-g++ "$sysroot/usr/lib/mipsel-linux-gnu/qt5/mkspecs/linux-g++"

  echo "== cross build ($build)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mipsel-linux-gnu.cmake" -DPLX_MIPSEL_SYSROOT="$sysroot" \
    -DPLX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build"
}
