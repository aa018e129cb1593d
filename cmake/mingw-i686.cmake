set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSARY_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# This machine cannot execute 32-bit code: Wine's 32-bit build runs under
# user-mode emulation, set up by the script (which must have run once).
get_filename_component(tessary_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tessary_source_dir}/scripts/win32-emulation.sh run)
