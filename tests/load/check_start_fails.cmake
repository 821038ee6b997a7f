# Runs the program with the incomplete library first on the library path, headless. It must end at
# once, unsuccessfully, with the loader naming the missing function. A program that started anyway
# would run its window until the time limit below.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBRARY_DIR} QT_QPA_PLATFORM=offscreen ${PROGRAM}
  TIMEOUT 30
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
message(STATUS "exit: ${result}")
message(STATUS "stderr: ${errors}")
if(result STREQUAL "0" OR NOT result MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the program started with a library that lacks ${MISSING} (result: ${result})")
endif()
if(NOT errors MATCHES "symbol lookup error" OR NOT errors MATCHES "undefined symbol: ${MISSING}")
  message(FATAL_ERROR "the loader's message naming ${MISSING} is missing")
endif()
