# Runs pytest over TESTS with PYTHON (-DPYTHON=... -DTESTS=...). Exit 5 (no test collected) fails
# with a text of its own: a test folder that yields no test has lost its tests.
execute_process(COMMAND ${PYTHON} -m pytest -p no:cacheprovider -ra ${TESTS}
                WORKING_DIRECTORY ${TESTS}
                RESULT_VARIABLE result)
if(result EQUAL 5)
  message(FATAL_ERROR "pytest collected no test in ${TESTS}")
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "pytest failed (${result})")
endif()
