cmake_policy(VERSION 3.25)
# Copies the Qt DLLs that the given programs and plug-ins import, and those that these import in
# turn, from Qt's bin folder into each program folder below the installation prefix: what
# windeployqt would copy, worked out from the files' import tables. Run at install time with
#   OBJDUMP  the target's objdump
#   QT_BIN   Qt's bin folder
#   FILES    the programs and plug-ins
#   FOLDERS  the program folders, relative to the installation prefix
#   STRIP    the target's strip, for an installation with --strip
set(found "")
set(pending ${FILES})
while(pending)
  list(POP_FRONT pending file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [Qq]t6[A-Za-z]*\\.dll" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" name "${import}")
    if(NOT name IN_LIST found)
      if(NOT EXISTS "${QT_BIN}/${name}")
        message(FATAL_ERROR "${file} imports ${name}, which is not in ${QT_BIN}")
      endif()
      list(APPEND found "${name}")
      list(APPEND pending "${QT_BIN}/${name}")
    endif()
  endforeach()
endwhile()
foreach(folder IN LISTS FOLDERS)
  foreach(name IN LISTS found)
    file(INSTALL "${QT_BIN}/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${folder}")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "${STRIP}" "${CMAKE_INSTALL_PREFIX}/${folder}/${name}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endforeach()
