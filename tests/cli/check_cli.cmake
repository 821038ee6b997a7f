# Runs the program with one argument and checks its exit status and what it printed: the expected
# text (a regular expression) on one stream; an error prints nothing on standard output. (Standard
# error may carry the platform's own warnings.)
# Usage: cmake -DPROGRAM=<program> -DARGUMENT=<argument> -DSTATUS=<exit status>
#              -DSTREAM=stdout|stderr -DEXPECTED=<regex> -P check_cli.cmake
execute_process(COMMAND "${PROGRAM}" "${ARGUMENT}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(STREAM STREQUAL "stdout")
  set(text "${out}")
else()
  set(text "${err}")
endif()
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "'${ARGUMENT}': exit status ${status}, expected ${STATUS}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT text MATCHES "${EXPECTED}")
  message(FATAL_ERROR "'${ARGUMENT}': ${STREAM} does not match '${EXPECTED}':\n${text}")
endif()
if(STREAM STREQUAL "stderr" AND NOT out STREQUAL "")
  message(FATAL_ERROR "'${ARGUMENT}': an error, yet standard output reads:\n${out}")
endif()
