# Text files built into a program, such as Ruby code kept as .rb files:
#
#   include(${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake)
#   embed_text(TARGET tessary_host FILE host.rb NAME HostRubyCode)
#
# and in a source file of the target:
#
#   #include "HostRubyCode.h"
#   std::string code(HostRubyCode, sizeof HostRubyCode - 1);
#
# The header NAME.h, made in the build tree and put on the target's include
# path, holds
#
#   static const char NAME[] = "...";
#
# with every byte of FILE (relative to the calling folder) written as a \x
# escape, so that any content is safe: quotes, backslashes, what would end
# a raw string, bytes that are not UTF-8, even NULs (hence the length from
# sizeof). The header is made again whenever FILE changes. Call embed_text
# in the folder that defines TARGET: the command that makes the header
# belongs to that folder.
#
# This file is also the script that writes the header:
#   cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=NAME -P EmbedText.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ "${INPUT}" hex HEX)
  # 32 bytes a line: the hex digits cut into a list of 64 (a hex dump has no
  # semicolon to confuse the list), each pair then made an escape.
  string(REPEAT "." 64 line_of_digits)
  string(REGEX REPLACE "(${line_of_digits})" "\\1;" lines "${hex}")
  set(literal "")
  foreach(line IN LISTS lines)
    if(NOT line STREQUAL "")
      string(REGEX REPLACE "(..)" "\\\\x\\1" line "${line}")
      string(APPEND literal "\n    \"${line}\"")
    endif()
  endforeach()
  if(literal STREQUAL "")
    set(literal " \"\"")
  endif()
  file(WRITE "${OUTPUT}" "// Made by cmake/EmbedText.cmake from ${INPUT}: edit that file, not this.
#pragma once

static const char ${NAME}[] =${literal};
")
  return()
endif()

function(embed_text)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;FILE;NAME" "")
  if(NOT arg_TARGET OR NOT arg_FILE OR NOT arg_NAME OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "embed_text(TARGET target FILE file NAME name)")
  endif()
  if(NOT arg_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "embed_text: NAME ${arg_NAME} is no C name")
  endif()
  get_filename_component(input "${arg_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "embed_text: ${input} does not exist")
  endif()
  # A folder per target: two targets may embed under the same name.
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}_embedded")
  set(header "${folder}/${arg_NAME}.h")
  add_custom_command(OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${header}" "-DNAME=${arg_NAME}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${input}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding ${arg_FILE} as ${arg_NAME}"
    VERBATIM)
  target_sources(${arg_TARGET} PRIVATE "${header}")
  target_include_directories(${arg_TARGET} PRIVATE "${folder}")
endfunction()
