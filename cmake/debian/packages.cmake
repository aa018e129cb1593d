# Read by cpack (CPACK_PROJECT_CONFIG_FILE, cmake/Package.cmake): the fields
# of the one package a run makes, named by -D CPACK_TESSARY_PACKAGE=NAME.
set(package "${CPACK_TESSARY_PACKAGE}")
list(FIND CPACK_TESSARY_PACKAGES "${package}" known) # (cpack runs this with CMake's old policies)
if(known LESS 0)
  message(FATAL_ERROR "cpack makes one of the packages a run: -D CPACK_TESSARY_PACKAGE=NAME, "
    "NAME one of ${CPACK_TESSARY_PACKAGES} (scripts/package.sh makes them all)")
endif()
set(CPACK_PACKAGE_NAME ${package})
set(same_version "libtessary0 (= ${CPACK_PACKAGE_VERSION})")
set(about "libtessary runs CRuby 3.1 inside any program that can call C functions:
Ruby code goes in as text, and its value and what it printed come back as
text. A call costs microseconds, not a process start, and what the code
defines stays defined for the next call.")
if(package STREQUAL libtessary0)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruby interpreter inside a program, behind plain C functions")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${about}\n\nThis package holds the shared library.")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Depends from the library's needs (libruby3.1, libxcb1, the C and C++
  # runtimes), as dpkg-shlibdeps reads them. It runs here, not through
  # CPack, whose reading also adds package scripts that run ldconfig for a
  # library under /usr/lib: the trigger does that.
  file(READ "${CPACK_TESSARY_CONTROL_DIR}/library" library)
  set(shlibdeps "${CPACK_TESSARY_CONTROL_DIR}/shlibdeps")
  file(WRITE "${shlibdeps}/debian/control" "Source: tessary\n\nPackage: libtessary0\nArchitecture: any\n")
  # (Its one warning says the library is not in a package's folder yet.)
  execute_process(COMMAND dpkg-shlibdeps -O "${library}" WORKING_DIRECTORY "${shlibdeps}"
    OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT depends MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${library}: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  set(control "${CPACK_TESSARY_CONTROL_DIR}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${control}/symbols;${control}/shlibs;${control}/triggers")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
elseif(package STREQUAL libtessary-dev)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruby interpreter inside a program - development files")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${about}\n
This package holds what building a program with the library takes: the
header tessary.h, the link libtessary.so, tessary.pc for pkg-config, the
CMake package Tessary (target Tessary::tessary) and the manual page
tessary(3). A program needs nothing of Ruby to build.")
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${same_version}")
else()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruby scripts and REPL through the libtessary library")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tessary runs Ruby scripts, -e programs and an interactive session as ruby
and irb do, through the libtessary library, which runs CRuby 3.1 inside
programs behind plain C functions. It is also a way to try the library
from a shell: tessary -t CODE prints the text of a value as a program
using the library gets it.")
  set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
  # The program loads the library by name at run time, so that dependency
  # is ours to state; the others come from the program's own needs.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${same_version}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
