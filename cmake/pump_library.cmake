# kvl_pump_library(<target>): makes a shared library target export the pump library's functions
# and nothing else, under the same names as the maker's library.
#   ELF:     a version script keeps every other symbol local.
#   Windows: the DLL is kolvane_dll.dll, its exports come from a .def file written from the function
#            table at configure time, and a caller links its import library. The functions are
#            __stdcall on 32-bit Windows, whose C names carry the argument bytes (_KVL_Stop@8); a
#            library imported by name exports the plain names (KVL_Stop) instead, while the import
#            library keeps the decorated names that a caller's compiler asks for.

set(KVL_FUNCTION_TABLE ${PROJECT_SOURCE_DIR}/pump/kolvane_dll_functions.h)
set(KVL_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/pump/kolvane_dll.map)

# The table's entries as "name;bytes" pairs in a flat list; bytes is what the arguments take on the
# 32-bit stack: a double by value 8, everything else (integers, pointers) one 4-byte slot.
function(kvl_table_entries out)
  file(READ "${KVL_FUNCTION_TABLE}" text)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KVL_FUNCTION_TABLE}")
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(triple "\\( ?[a-z]+, ?[A-Za-z0-9_]+ ?\\*?, ?[A-Za-z0-9_]+ ?\\)")
  string(REGEX MATCHALL "KVL_FUNCTION\\((KVL_[A-Za-z0-9_]+), ?[a-z]+(, ?${triple})+\\)" entries "${text}")
  set(result "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^KVL_FUNCTION\\((KVL_[A-Za-z0-9_]+)," _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "${triple}" args "${entry}")
    set(bytes 0)
    foreach(arg IN LISTS args)
      if(arg MATCHES "^\\( ?[a-z]+, ?double ?,")
        math(EXPR bytes "${bytes} + 8")
      else()
        math(EXPR bytes "${bytes} + 4")
      endif()
    endforeach()
    list(APPEND result "${name}" "${bytes}")
  endforeach()
  if(NOT result)
    message(FATAL_ERROR "no functions found in ${KVL_FUNCTION_TABLE}")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(kvl_pump_library target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME kolvane_dll)
    # MinGW's linker matches a .def name to a __stdcall symbol only when given the decorated one;
    # --kill-at then exports it without the decoration. MSVC's linker matches the plain name itself.
    set(decorate OFF)
    if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(decorate ON)
    endif()
    kvl_table_entries(entries)
    set(def "LIBRARY kolvane_dll.dll\nEXPORTS\n")
    while(entries)
      list(POP_FRONT entries name bytes)
      if(decorate)
        string(APPEND def "    ${name}@${bytes}\n")
      else()
        string(APPEND def "    ${name}\n")
      endif()
    endwhile()
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(WRITE ${def_file}.new "${def}")
    file(COPY_FILE ${def_file}.new ${def_file} ONLY_IF_DIFFERENT)
    target_sources(${target} PRIVATE ${def_file})
    if(decorate)
      target_link_options(${target} PRIVATE "LINKER:--kill-at")
      # The linker's own import library loses the decorations with --kill-at; dlltool writes one
      # whose decorated symbols import the plain names.
      if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "dlltool is needed for the import library of ${target}")
      endif()
      add_custom_command(TARGET ${target} POST_BUILD
                         COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${def_file}
                                 --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
                         VERBATIM)
    endif()
  elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    # Only the library's own functions leave the library, whatever the toolchain instantiates.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${KVL_VERSION_SCRIPT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KVL_VERSION_SCRIPT})
  endif()
endfunction()

# kvl_add_exports_test(<name> <target>): a test <name> that the library <target> exports exactly the
# table's functions, which are exactly the header's, and no other symbol. ELF only, where nm reads
# the dynamic symbols (scripts/windows_exports.sh checks the Windows DLLs); elsewhere it adds nothing.
function(kvl_add_exports_test name target)
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    return()
  endif()
  find_program(KVL_NM nm REQUIRED)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}>
                   -DHEADER=${PROJECT_SOURCE_DIR}/pump/kolvane_dll.h -DTABLE=${KVL_FUNCTION_TABLE}
                   -DNM=${KVL_NM} -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 30)
endfunction()
