# cmake -DOUTPUT=<file> -DFILES=<file>|<file>... -DTOP=<folder> -P testbatch.cmake
#
# Writes the source that compiles several test files at once: each file in
# a namespace of its own, so that no name, using-directive or overload of
# one file reaches another, and a macro it defines is undefined after it.
# A file's headers are included first, outside its namespace; its own
# includes of them then add nothing. A header included under a condition
# cannot be taken out so, and stops the build with the reason.
string(REPLACE "|" ";" _files "${FILES}")
set(_text "// Made by tests/testbatch.cmake from the test files below.\n")
foreach(_file IN LISTS _files)
  get_filename_component(_folder "${_file}" DIRECTORY)
  file(RELATIVE_PATH _relative "${TOP}" "${_file}")
  string(MAKE_C_IDENTIFIER "${_relative}" _id)
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#")
  set(_depth 0)
  set(_defined)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[ \t]*#[ \t]*if")
      math(EXPR _depth "${_depth} + 1")
    elseif(_line MATCHES "^[ \t]*#[ \t]*endif")
      math(EXPR _depth "${_depth} - 1")
    elseif(_line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)")
      if(_depth GREATER 0)
        message(FATAL_ERROR "${_relative} includes ${CMAKE_MATCH_2} under a condition: the files of a test "
                            "program are compiled in batches, which include each file's headers first, "
                            "unconditionally (see tests/testbatch.cmake)")
      endif()
      # A header beside the file, as its include finds it.
      if(CMAKE_MATCH_1 STREQUAL "\"" AND EXISTS "${_folder}/${CMAKE_MATCH_2}")
        string(APPEND _text "#include \"${_folder}/${CMAKE_MATCH_2}\"\n")
      else()
        string(APPEND _text "${_line}\n")
      endif()
    elseif(_line MATCHES "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND _defined ${CMAKE_MATCH_1})
    endif()
  endforeach()
  string(APPEND _text "namespace zelan_batched_${_id} {\n#include \"${_file}\"\n}  // namespace zelan_batched_${_id}\n")
  foreach(_macro IN LISTS _defined)
    string(APPEND _text "#undef ${_macro}\n")
  endforeach()
endforeach()
# Written only when it changes, so that an edit of a file's tests alone
# recompiles the batch through its dependencies, not through this file.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_text}")
