# scripts/package.sh: a Debian package of what cmake --install installs,
# under the prefix /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary)
# The package's maintainer, named here only: the control file's Maintainer,
# the copyright file's contact and the changelog's signature.
set(TESSARY_MAINTAINER "Tessary developers <tessary@users.noreply.github.com>")
set(CPACK_PACKAGE_CONTACT "${TESSARY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruby interpreter inside the host program, behind C functions with text in and out")
set(CPACK_PACKAGE_DESCRIPTION "libtessary runs CRuby 3.1 inside any program that can call C \
functions: Ruby code in as text, its value and output back as text. The package holds \
the library, its header, pkg-config and CMake files, and the tessary program.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Depends come from the binaries (libruby3.1, libxcb1, the C and C++
# runtimes). A host is built with tessary.h and the library alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config")
# Install with DESTDIR, so that tessary.pc names the real prefix: /usr,
# whatever prefix the tree was configured with (the test suite packages its
# own tree, configured for /usr/local).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# CPack installs the tree as it is built, through its install script, with
# the binaries stripped. (As a CMake project the tree would first be built
# again, with `make preinstall`, under whatever else runs from it meanwhile:
# the test suite packages the tree it runs in. scripts/package.sh builds its
# own tree before, and `make package` builds it too.)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(cpack_install_script ${PROJECT_BINARY_DIR}/cpack_install.cmake)
file(CONFIGURE OUTPUT ${cpack_install_script} CONTENT "set(CMAKE_INSTALL_DO_STRIP 1)
include(\"${PROJECT_BINARY_DIR}/cmake_install.cmake\")
")
set(CPACK_INSTALL_SCRIPTS ${cpack_install_script})

# The package's copyright file and changelog, in its documentation folder:
# written here, added by CPack alone (a plain cmake --install leaves them out).
set(deb_doc ${PROJECT_BINARY_DIR}/debian-doc)
configure_file(cmake/debian/copyright.in ${deb_doc}/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${deb_doc}/changelog.Debian @ONLY)
# Debian's form: the highest compression, no name or time stamp inside.
execute_process(COMMAND gzip -9nf ${deb_doc}/changelog.Debian RESULT_VARIABLE gzip_failed)
if(gzip_failed)
  message(FATAL_ERROR "gzip failed on ${deb_doc}/changelog.Debian")
endif()
set(CPACK_INSTALLED_DIRECTORIES "${deb_doc};/usr/share/doc/tessary")
include(CPack)
