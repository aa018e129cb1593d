# Cross-compiling for Windows with Debian's mingw-w64 compilers. The -posix
# compilers: the default -win32 ones have no std::thread or std::mutex in
# GCC 12. RUBY_CROSS_PREFIX is where the cross-built CRuby is installed
# (scripts/cross-ruby.sh prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TESSARY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARY_MINGW_TRIPLET}-windres)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RUBY_CROSS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARY_MINGW_TRIPLET} ${RUBY_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# pkg-config must see only the cross-built Ruby, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${RUBY_CROSS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
