# Checks a manual page: man --warnings reports nothing, the page has the sections every command's
# page needs, and it names every option and environment variable that the program's --help names.
# Usage: cmake -DMAN=<man> -DPAGE=<page.1> -DPROGRAM=<program> -P check_man.cmake
execute_process(COMMAND "${MAN}" --warnings -E UTF-8 -l "${PAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings ${PAGE}: exit status ${status}\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO")
  string(FIND "${rendered}" "\n${section}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no section ${section}:\n${rendered}")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help RESULT_VARIABLE status OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help: exit status ${status}\n${err}")
endif()
# In the page's source a hyphen in a name is written \-.
file(READ "${PAGE}" source)
string(REPLACE "\\-" "-" source "${source}")
string(REGEX MATCHALL "--[a-z][a-z-]*|KOLVANE_[A-Z_]+" names "${help}")
list(REMOVE_DUPLICATES names)
if(names STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help names no option:\n${help}")
endif()
foreach(name IN LISTS names)
  string(FIND "${source}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} does not name ${name}, which ${PROGRAM} --help names")
  endif()
endforeach()
