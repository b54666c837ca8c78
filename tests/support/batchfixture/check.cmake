# cmake -DCOMPILER=<c++> -DTOP=<source folder> -DWORK=<folder> -P check.cmake
# Makes the batch of the two test files beside this one and compiles it.
set(_fixtures ${TOP}/tests/support/batchfixture)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WORK}/batch.cpp
                        "-DFILES=${_fixtures}/first_test.cpp|${_fixtures}/second_test.cpp" -DTOP=${TOP}
                        -P ${TOP}/tests/testbatch.cmake
                RESULT_VARIABLE _rc)
if(_rc)
  message(FATAL_ERROR "the batch was not made")
endif()
execute_process(COMMAND ${COMPILER} -std=c++17 -Wall -Wextra -Werror -I ${TOP} -c ${WORK}/batch.cpp -o ${WORK}/batch.o
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_rc)
  message(FATAL_ERROR "the batch of two files that name the same helpers does not compile:\n${_out}")
endif()
# A header included under a condition cannot be included before its file,
# and the batch is refused with the reason.
file(WRITE ${WORK}/conditional_test.cpp "#ifdef __linux__\n#include <map>\n#endif\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WORK}/conditional.cpp
                        "-DFILES=${_fixtures}/first_test.cpp|${WORK}/conditional_test.cpp" -DTOP=${WORK}
                        -P ${TOP}/tests/testbatch.cmake
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc OR NOT _out MATCHES "conditional_test.cpp includes map under a condition")
  message(FATAL_ERROR "a header included under a condition was not refused:\n${_out}")
endif()
# The files of this folder built as a test program's are: the directives in
# raw strings and comments are none, and the file that defines a macro
# before its include is compiled alone, so that the definition reaches the
# header that the file before it includes too.
file(REMOVE_RECURSE ${WORK}/project)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${_fixtures} -B ${WORK}/project -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DTOP=${TOP}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_rc)
  message(FATAL_ERROR "the batches of the test files could not be configured:\n${_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/project
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_rc)
  message(FATAL_ERROR "the batches of the test files do not compile:\n${_out}")
endif()
