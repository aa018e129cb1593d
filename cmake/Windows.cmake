# Tessary on Windows is two DLLs in one folder with the Ruby runtime:
#
#   Tessary.dll      the loader a host loads: it depends on nothing but the
#                    system, so a plain LoadLibrary of it works from any host
#                    in any folder. Windows looks for a DLL's dependencies
#                    beside the host's program, not beside the DLL; the
#                    loader therefore loads TessaryCore.dll from its own
#                    folder with LOAD_WITH_ALTERED_SEARCH_PATH, which then
#                    finds the Ruby runtime beside it, and forwards each
#                    export to it.
#   TessaryCore.dll  the library itself, linked to Ruby's DLL.
#
# Both export the same functions, by name and at the same ordinals; on i686
# they are __stdcall, exported under their undecorated names.
if(NOT RUBY_CROSS_PREFIX)
  message(FATAL_ERROR "RUBY_CROSS_PREFIX must name the cross-built CRuby (scripts/cross-ruby.sh)")
endif()
set(dist ${CMAKE_BINARY_DIR}/dist)

# A .def with the decorated names and --kill-at gives undecorated names at
# the table's ordinals (cmake/ExportTable.cmake), without the linker's
# stdcall fix-up warnings.
set(def_text "EXPORTS\n")
foreach(entry IN LISTS tessary_exports)
  separate_arguments(parts UNIX_COMMAND "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 ordinal)
  list(GET parts 2 bytes)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    string(APPEND def_text "  ${name}@${bytes} @${ordinal}\n")
  else()
    string(APPEND def_text "  ${name} @${ordinal}\n")
  endif()
endforeach()
set(def_file ${CMAKE_BINARY_DIR}/tessary.def)
file(CONFIGURE OUTPUT ${def_file} CONTENT "${def_text}")

function(tessary_windows_dll target output)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${dist} LINK_DEPENDS ${def_file})
  target_sources(${target} PRIVATE ${def_file})
  # The C++ and thread runtimes inside: fewer files to ship.
  # (The whole thread library, or the driver's own -lpthread, which comes
  # last, would import the rest of it from libwinpthread-1.dll.)
  target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE -Wl,-Bstatic,--whole-archive winpthread -Wl,--no-whole-archive,-Bdynamic)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()

tessary_windows_dll(tessary_shared TessaryCore)

add_library(tessary_loader SHARED src/exports/WindowsLoader.cpp)
target_include_directories(tessary_loader PRIVATE include)
target_compile_definitions(tessary_loader PRIVATE TESSARY_BUILDING)
tessary_windows_dll(tessary_loader Tessary)
add_dependencies(tessary_loader tessary_shared)

# Ruby's runtime beside them: its DLL (which finds its library in lib/
# beside itself), zlib for its zlib extension, and its library.
file(GLOB ruby_dlls ${RUBY_CROSS_PREFIX}/bin/*.dll)
# On i686 Ruby's C++-free extensions still import GCC's runtime DLL (DWARF
# unwinding); the one of the compiler that built Ruby (the -win32 default).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  execute_process(COMMAND ${TESSARY_MINGW_TRIPLET}-gcc -print-file-name=libgcc_s_dw2-1.dll
    OUTPUT_VARIABLE gcc_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${gcc_runtime}" OR NOT EXISTS "${gcc_runtime}")
    message(FATAL_ERROR "libgcc_s_dw2-1.dll of ${TESSARY_MINGW_TRIPLET}-gcc not found")
  endif()
  list(APPEND ruby_dlls ${gcc_runtime})
endif()
add_custom_command(OUTPUT ${dist}/lib/ruby/.copied
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}
  COMMAND ${CMAKE_COMMAND} -E copy ${ruby_dlls} ${dist}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${RUBY_CROSS_PREFIX}/lib/ruby ${dist}/lib/ruby
  COMMAND ${CMAKE_COMMAND} -E touch ${dist}/lib/ruby/.copied
  DEPENDS ${RUBY_CROSS_PREFIX}/.complete ${ruby_dlls}
  COMMENT "Copying the Ruby runtime into dist/")
add_custom_target(tessary_runtime ALL DEPENDS ${dist}/lib/ruby/.copied)

include(cmake/WindowsZip.cmake)
