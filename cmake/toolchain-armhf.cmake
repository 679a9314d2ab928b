# SPDX-License-Identifier: Apache-2.0
# Cross-compiles for 32-bit ARM (armhf) with Debian's cross toolchain; the tests
# run under user-mode qemu. Plain qemu-arm finds the armhf loader and libraries
# from the multiarch paths itself: giving it -L /usr/arm-linux-gnueabihf would pair
# the loader with a C library of another glibc build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm CACHE FILEPATH "runs armhf programs")
