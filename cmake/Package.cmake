# scripts/package.sh: a Debian package of what cmake --install installs,
# configured with the prefix /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_CONTACT "Tessary developers <tessary@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruby interpreter inside the host program, behind C functions with text in and out")
set(CPACK_PACKAGE_DESCRIPTION "libtessary runs CRuby 3.1 inside any program that can call C \
functions: Ruby code in as text, its value and output back as text. The package holds \
the library, its header, pkg-config and CMake files, and the tessary program.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Depends come from the binaries (libruby3.1, libxcb1, the C and C++
# runtimes). tessary.pc requires Ruby's and xcb's .pc files, which only their
# development packages hold: recommended, so a default install has them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, ruby3.1-dev, libxcb1-dev")
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR, so that tessary.pc names the real prefix.
set(CPACK_SET_DESTDIR ON)
include(CPack)
