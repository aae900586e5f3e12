# Linux armv7 (armhf) with Debian's cross compiler, for Debian's armhf
# baseline (ARMv7-A, VFPv3-D16, no NEON). VELQUIST_CROSS_ROOT: as for arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross-root.cmake)
