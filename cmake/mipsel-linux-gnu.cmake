# Cross build for the device: little-endian MIPS32 Linux, with Debian's
# mipsel-linux-gnu compiler. Tests run under qemu-mipsel.
#
# PLX_MIPSEL_SYSROOT names a folder holding the device libraries that are not
# part of the cross compiler (Qt 5 QtCore and what it needs), unpacked from
# Debian's mipsel packages by scripts/test-mipsel; the cross C and C++
# libraries are linked into it too, so it serves as QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

if(NOT PLX_MIPSEL_SYSROOT)
  set(PLX_MIPSEL_SYSROOT "$ENV{PLX_MIPSEL_SYSROOT}")
endif()
set(PLX_MIPSEL_SYSROOT "${PLX_MIPSEL_SYSROOT}" CACHE PATH "Unpacked mipsel device libraries")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel)

# Headers and libraries from the cross tree and the unpacked packages only;
# programs (moc, cmake helpers) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu / ${PLX_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(PLX_MIPSEL_SYSROOT)
  set(Qt5_DIR ${PLX_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/cmake/Qt5 CACHE PATH "")
  set(Qt5Core_DIR ${PLX_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/cmake/Qt5Core CACHE PATH "")
  # QtCore's own dependencies (ICU, GLib, ...) are found at link time here.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
    " -Wl,-rpath-link,${PLX_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu"
    " -Wl,-rpath-link,${PLX_MIPSEL_SYSROOT}/lib/mipsel-linux-gnu")
endif()
