# Pd externals in either float size. Single precision keeps the legacy
# names every Pd tries (.pd_linux, .dll). Double-precision Pd (Pd64) tries
# only NAME.<os>-<cpu>-64.<so|dll> and NAME.<os>-<cpu>-0.<so|dll> (Pd's
# src/s_loader.c, from sys_deken_specifier in src/s_inter.c: the OS and CPU
# lower case, armv7 for ARMv7): the first is the name here. On Windows an
# external links against the core of its float size, pd.dll or pd64.dll.
#
#   pd_external(TARGET NAME FLOATSIZE SOURCE...)
#     a MODULE library TARGET, NAME plus the suffix of FLOATSIZE (32 or 64),
#     compiled with that PD_FLOATSIZE, in the top of the build tree
#   pd_abi(TARGET FLOATSIZE)
#     compiles TARGET against Pd's header for the Pd of FLOATSIZE: that
#     PD_FLOATSIZE, and with VELQUIST_PD_MULTI multi-instance Pd's
#
# Multi-instance Pd (libpd built with PDINSTANCE and PDTHREADS) loads
# externals under the same names; its header makes s_signal and its kin
# fields of the thread's current instance (pd_this), so an object is built
# for one kind of Pd or the other.

find_path(PD_INCLUDE_DIR m_pd.h PATH_SUFFIXES pd REQUIRED)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(pd_external_os linux)
  set(pd_external_ext .so)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(pd_external_os windows)
  set(pd_external_ext .dll)
else()
  message(FATAL_ERROR "Pd externals are built here for Linux and Windows, not ${CMAKE_SYSTEM_NAME}")
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" pd_external_cpu)
if(pd_external_cpu MATCHES "^(x86_64|amd64)$")
  set(pd_external_cpu amd64)
elseif(pd_external_cpu MATCHES "^(aarch64|arm64)")
  set(pd_external_cpu arm64)
elseif(pd_external_cpu MATCHES "^armv([6-9])")
  set(pd_external_cpu armv${CMAKE_MATCH_1})
elseif(pd_external_cpu MATCHES "^i[3-6]86$")
  set(pd_external_cpu i386)
endif()

if(WIN32)
  find_file(PD_DLL pd.dll PATH_SUFFIXES bin REQUIRED)
  # Only its import library is needed here: the names pd64.dll exports.
  find_library(PD64_IMPORT NAMES libpd64.dll.a REQUIRED)
endif()

function(pd_abi target floatsize)
  target_include_directories(${target} PRIVATE ${PD_INCLUDE_DIR})
  if(floatsize EQUAL 64)
    target_compile_definitions(${target} PRIVATE PD_FLOATSIZE=64)
  endif()
  if(VELQUIST_PD_MULTI)
    target_compile_definitions(${target} PRIVATE PDINSTANCE=1 PDTHREADS=1)
  endif()
endfunction()

function(pd_external target name floatsize)
  add_library(${target} MODULE ${ARGN})
  pd_abi(${target} ${floatsize})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}" PREFIX ""
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  if(floatsize EQUAL 64)
    set(suffix ".${pd_external_os}-${pd_external_cpu}-64${pd_external_ext}")
    set(core ${PD64_IMPORT})
  elseif(floatsize EQUAL 32)
    set(suffix .pd_linux)
    if(WIN32)
      set(suffix .dll)
    endif()
    set(core ${PD_DLL})
  else()
    message(FATAL_ERROR "pd_external: float size ${floatsize}: 32 or 64")
  endif()
  set_target_properties(${target} PROPERTIES SUFFIX "${suffix}")
  if(WIN32)
    target_link_libraries(${target} PRIVATE ${core})
  endif()
endfunction()
