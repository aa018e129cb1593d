# Tessary-VERSION-win32.zip and -win64.zip: the dist folder as a Windows
# user downloads it, in a folder of its name, with a README for Windows
# users, the C declarations and every licence of what it ships.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(zip_width win32)
else()
  set(zip_width win64)
endif()
set(zip_name Tessary-${PROJECT_VERSION}-${zip_width})
set(zip_root ${CMAKE_BINARY_DIR}/zip)
set(zip_stage ${zip_root}/${zip_name})
set(TESSARY_ZIP ${CMAKE_BINARY_DIR}/${zip_name}.zip)
# The licences: Ruby's and its libraries' as the cross-built prefix keeps
# them, and those of the toolchain's runtime parts linked in or shipped
# (winpthreads, libgcc, zlib), from their Debian packages.
set(runtime_licenses
  /usr/share/doc/mingw-w64-common/copyright:mingw-w64-winpthreads.txt
  /usr/share/doc/gcc-mingw-w64-base/copyright:gcc-runtime.txt
  /usr/share/doc/libz-mingw-w64/copyright:zlib.txt)
set(copy_licenses "")
foreach(entry IN LISTS runtime_licenses)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(EXISTS ${from})
    list(APPEND copy_licenses COMMAND ${CMAKE_COMMAND} -E copy ${from} ${zip_stage}/licenses/${to})
  endif()
endforeach()
if(EXISTS ${RUBY_CROSS_PREFIX}/share/licenses)
  list(APPEND copy_licenses COMMAND ${CMAKE_COMMAND} -E copy_directory ${RUBY_CROSS_PREFIX}/share/licenses
       ${zip_stage}/licenses)
endif()
add_custom_command(OUTPUT ${TESSARY_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_root}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/licenses
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${dist} ${zip_stage}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_stage}/lib/ruby/.copied
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/windows/README.txt ${zip_stage}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/tessary.h ${zip_stage}/tessary.h
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${zip_stage}/licenses/Tessary.txt
  ${copy_licenses}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TESSARY_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${zip_root} ${CMAKE_COMMAND} -E tar cf ${TESSARY_ZIP} --format=zip ${zip_name}
  DEPENDS tessary_loader tessary_shared tessary_runtime ${PROJECT_SOURCE_DIR}/docs/windows/README.txt
  COMMENT "Making ${zip_name}.zip")
add_custom_target(tessary_zip ALL DEPENDS ${TESSARY_ZIP})
