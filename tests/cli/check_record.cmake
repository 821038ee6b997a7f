# --record into a folder that does not exist: the window starts (and is ended here after a few
# seconds), and the terminal that gave the option reads why recording did not start.
# Usage: cmake -DPROGRAM=<program> -DFILE=<a file in a missing folder> -P check_record.cmake
execute_process(COMMAND "${PROGRAM}" --record "${FILE}" TIMEOUT 5
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "kolvane-dll-test: Recording not started: cannot write (No such file or directory): ${FILE}\n")
string(FIND "${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "standard error lacks '${expected}' (status ${status}):\n${err}")
endif()
