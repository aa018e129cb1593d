# cmake --install: the library with its links, the header, the tessary
# program, tessary.pc, the CMake package Tessary::tessary and the manual
# pages tessary(1) and tessary(3) (Linux). Each rule's component is the
# Debian package that ships it (Package.cmake): libtessary0, libtessary-dev
# or tessary; a plain cmake --install installs them all.
#
# The library's folder is GNUInstallDirs' CMAKE_INSTALL_LIBDIR, chosen when
# the tree is configured: Debian's lib/<multiarch> for the prefix /usr (the
# packages' tree), plain lib for any other (build/, configured for
# /usr/local, whatever --prefix it is later installed under).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tessary)

set_target_properties(tessary_shared PROPERTIES EXPORT_NAME tessary)
target_include_directories(tessary_shared INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# libtessary.so.0 and its file are what programs load; libtessary.so is only
# for linking, so it goes with the header.
install(TARGETS tessary_shared EXPORT TessaryTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtessary0 NAMELINK_COMPONENT libtessary-dev)
install(FILES include/tessary.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libtessary-dev)

# The program loads the library by name: its run path leads from bin to lib,
# wherever the prefix is.
file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(tessary_host PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
install(TARGETS tessary_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tessary)

install(EXPORT TessaryTargets NAMESPACE Tessary:: DESTINATION ${cmake_package_dir} COMPONENT libtessary-dev)
configure_package_config_file(cmake/TessaryConfig.cmake.in TessaryConfig.cmake
  INSTALL_DESTINATION ${cmake_package_dir})
# Same major version, as for the shared object's name.
write_basic_package_version_file(TessaryConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TessaryConfig.cmake ${PROJECT_BINARY_DIR}/TessaryConfigVersion.cmake
  DESTINATION ${cmake_package_dir} COMPONENT libtessary-dev)

# tessary.pc names the prefix it is installed under (cmake --install
# --prefix, or the packages' /usr), so it is written at install time.
set(tessary_prefix "@tessary_prefix@")
configure_file(cmake/tessary.pc.in tessary.pc.in @ONLY)
install(CODE "
  set(tessary_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/tessary.pc.in\" \"${PROJECT_BINARY_DIR}/pkgconfig/tessary.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/tessary.pc\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
" COMPONENT libtessary-dev)

# The manual pages, each written once in docs/man: the version and the date
# of the version's changelog entry filled in, compressed as Debian has them
# (the highest compression, no name or time stamp inside; man reads them so
# under any prefix).
file(STRINGS cmake/debian/changelog.in signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+ [A-Z][a-z]+ [0-9]+" TESSARY_DATE "${signature}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS cmake/debian/changelog.in)
foreach(page tessary.1:tessary tessary.3:libtessary-dev)
  string(REPLACE ":" ";" page "${page}")
  list(GET page 0 name)
  list(GET page 1 component)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  configure_file(docs/man/${name}.in man/${name} @ONLY)
  execute_process(COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/man/${name}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${name}.gz RESULT_VARIABLE gzip_failed)
  if(gzip_failed)
    message(FATAL_ERROR "gzip failed on man/${name}")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()

include(cmake/Package.cmake)
