# scripts/package.sh: the Debian packages of what cmake --install installs,
# under the prefix /usr, split as Debian ships a C library with a program:
#   libtessary0     libtessary.so.0 and its file, with the symbols and shlibs
#                   files that programs built against it depend through, and
#                   the trigger that updates the loader's cache
#   libtessary-dev  tessary.h, libtessary.so, tessary.pc, the CMake package
#                   and tessary(3)
#   tessary         the program and tessary(1)
# Each holds the install component of its name (cmake/Install.cmake). One
# cpack run makes one package, the one named by -D CPACK_TESSARY_PACKAGE=NAME
# (scripts/package.sh runs it for each); cmake/debian/packages.cmake, which
# cpack reads, gives that package's fields.
set(CPACK_GENERATOR DEB)
set(CPACK_TESSARY_PACKAGES libtessary0 libtessary-dev tessary)
# The packages' maintainer, named here only: the control files' Maintainer,
# the copyright file's contact and the changelog's signature.
set(TESSARY_MAINTAINER "Tessary developers <tessary@users.noreply.github.com>")
set(CPACK_PACKAGE_CONTACT "${TESSARY_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/debian/packages.cmake)
# Install with DESTDIR, so that tessary.pc names the real prefix: /usr,
# whatever prefix the tree was configured with (the test suite packages its
# own tree, configured for /usr/local).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# CPack installs the tree as it is built, through its install script, with
# the binaries stripped: one component, the package's. (As a CMake project
# the tree would first be built again, with `make preinstall`, under
# whatever else runs from it meanwhile: the test suite packages the tree it
# runs in. scripts/package.sh builds its own tree before.) That is also why
# each package takes a cpack run of its own: CPack splits components only
# when it installs a CMake project.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(cpack_install_script ${PROJECT_BINARY_DIR}/cpack_install.cmake)
file(CONFIGURE OUTPUT ${cpack_install_script} CONTENT "set(CMAKE_INSTALL_DO_STRIP 1)
set(CMAKE_INSTALL_COMPONENT \"\${CPACK_TESSARY_PACKAGE}\")
include(\"@PROJECT_BINARY_DIR@/cmake_install.cmake\")
" @ONLY)
set(CPACK_INSTALL_SCRIPTS ${cpack_install_script})

# Each package's copyright file and changelog, in its documentation folder:
# installed for the packages alone (a plain cmake --install leaves them out).
# The package is native (its version has no Debian revision), so the
# changelog is changelog.gz, in Debian's form: the highest compression, no
# name or time stamp inside.
set(deb_doc ${PROJECT_BINARY_DIR}/debian-doc)
configure_file(cmake/debian/copyright.in ${deb_doc}/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${deb_doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${deb_doc}/changelog RESULT_VARIABLE gzip_failed)
if(gzip_failed)
  message(FATAL_ERROR "gzip failed on ${deb_doc}/changelog")
endif()
foreach(package IN LISTS CPACK_TESSARY_PACKAGES)
  install(FILES ${deb_doc}/copyright ${deb_doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

# libtessary0's control files. The symbols file names the version that
# brought each export (tests/package/export_versions.py holds it to the
# export table); shlibs asks for the newest of them, the least version with
# every export. The trigger has dpkg run ldconfig once for all the packages
# it installs (where package scripts would run it for each).
set(deb_control ${PROJECT_BINARY_DIR}/debian-control)
set(symbols_file ${PROJECT_SOURCE_DIR}/cmake/debian/libtessary0.symbols)
configure_file(${symbols_file} ${deb_control}/symbols COPYONLY)
file(STRINGS ${symbols_file} symbol_lines REGEX "^ ")
set(interface_version 0)
foreach(line IN LISTS symbol_lines)
  string(REGEX REPLACE ".* " "" since "${line}")
  if(since VERSION_GREATER interface_version)
    set(interface_version ${since})
  endif()
endforeach()
file(WRITE ${deb_control}/shlibs "libtessary ${PROJECT_VERSION_MAJOR} libtessary0 (>= ${interface_version})\n")
file(WRITE ${deb_control}/triggers "activate-noawait ldconfig\n")
# The built library, whose needs give libtessary0's Depends.
file(GENERATE OUTPUT ${deb_control}/library CONTENT "$<TARGET_FILE:tessary_shared>")
set(CPACK_TESSARY_CONTROL_DIR ${deb_control})

include(CPack)
