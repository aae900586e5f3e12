# Linux arm64 (aarch64) with Debian's cross compiler. VELQUIST_CROSS_ROOT is
# the folder into which the target's Debian packages (libjsonparser-dev)
# were unpacked (scripts/cross/pd-arm.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross-root.cmake)
