# Libraries and headers of the target come from VELQUIST_CROSS_ROOT (and the
# compiler's own root), programs from the build machine. Pd's header is the
# same for every platform: the build machine's puredata-dev.
if(NOT VELQUIST_CROSS_ROOT)
  message(FATAL_ERROR "set VELQUIST_CROSS_ROOT to the target's unpacked root")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQUIST_CROSS_ROOT)
set(CMAKE_FIND_ROOT_PATH ${VELQUIST_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(PD_INCLUDE_DIR /usr/include/pd CACHE PATH "Pd's headers")
