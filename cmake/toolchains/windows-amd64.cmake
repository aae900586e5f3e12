# Windows x86-64 with Debian's mingw-w64 (POSIX threads flavour).
# VELQUIST_CROSS_ROOT holds bin/pd.dll (Pd for Windows, to link against) and
# json-parser built for Windows (scripts/cross/pd-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross-root.cmake)
