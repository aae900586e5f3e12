# Installing the app libraries (cmake --install BUILD --prefix DIR): the two
# archives, velquist_tilde.h, a CMake package (find_package(velquist_tilde)
# with the targets velquist_tilde::velquist_tilde and
# velquist_tilde::velquist_tilde64) and a pkg-config file for each
# (velquist_tilde, velquist_tilde64). The Pd objects are installed as a Pd
# library folder by scripts/install.sh instead.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

file(STRINGS ${PROJECT_SOURCE_DIR}/host/kiv_ext.cpp version_line REGEX "wrapper_version = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" VELQUIST_VERSION "${version_line}")
if(VELQUIST_PD_MULTI)
  set(VELQUIST_PD_KIND "multi-instance Pd (PDINSTANCE, PDTHREADS)")
else()
  set(VELQUIST_PD_KIND "single-instance Pd")
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/velquist_tilde)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velquist_tildeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/velquist_tildeConfig.cmake
  INSTALL_DESTINATION ${package_dir} PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/velquist_tildeConfigVersion.cmake
  VERSION ${VELQUIST_VERSION} COMPATIBILITY SameMinorVersion)
# The pkg-config files find the prefix from where they lie.
file(RELATIVE_PATH VELQUIST_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VELQUIST_PC_TO_PREFIX "${VELQUIST_PC_TO_PREFIX}")
foreach(name velquist_tilde velquist_tilde64)
  set(VELQUIST_LIBRARY ${name})
  if(name STREQUAL "velquist_tilde64")
    set(VELQUIST_PRECISION "Pd64")
  else()
    set(VELQUIST_PRECISION "Pd")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velquist_tilde.pc.in ${CMAKE_BINARY_DIR}/package/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lib${name}.a DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_BINARY_DIR}/package/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/host/velquist_tilde.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_BINARY_DIR}/package/velquist_tildeConfig.cmake
              ${CMAKE_BINARY_DIR}/package/velquist_tildeConfigVersion.cmake DESTINATION ${package_dir})
