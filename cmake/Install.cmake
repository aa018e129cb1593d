# cmake --install: the library with its links, the header, the tessary
# program, tessary.pc and the CMake package Tessary::tessary (Linux).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tessary)

set_target_properties(tessary_shared PROPERTIES EXPORT_NAME tessary)
target_include_directories(tessary_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS tessary_shared EXPORT TessaryTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/tessary.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The program loads the library by name: its run path leads from bin to lib,
# wherever the prefix is.
file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(tessary_host PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
install(TARGETS tessary_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT TessaryTargets NAMESPACE Tessary:: DESTINATION ${cmake_package_dir})
configure_package_config_file(cmake/TessaryConfig.cmake.in TessaryConfig.cmake
  INSTALL_DESTINATION ${cmake_package_dir})
# Same major version, as for the shared object's name.
write_basic_package_version_file(TessaryConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessaryConfig.cmake ${PROJECT_BINARY_DIR}/TessaryConfigVersion.cmake
  DESTINATION ${cmake_package_dir})

# tessary.pc names the prefix it is installed under (cmake --install
# --prefix, or the package's /usr), so it is written at install time.
set(tessary_prefix "@tessary_prefix@")
configure_file(cmake/tessary.pc.in tessary.pc.in @ONLY)
install(CODE "
  set(tessary_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/tessary.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/tessary.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/tessary.pc\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")

include(cmake/Package.cmake)
