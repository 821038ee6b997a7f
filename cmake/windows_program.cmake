# The manifests and resources of our Windows programs, compiled by windres into the program.
# Elsewhere the functions below do nothing.
#
# kvl_windows_program(<target>): the program runs with UTF-8 as its code page (Windows 10 1903 and
# later). Its C library then reads the command line, the environment and file names in UTF-8, as our
# strings are; without it a path like C:\Users\Jürgen\... reaches a program in the legacy code page
# and no longer names the file.
#
# kvl_windows_window_program(<target>): a program that shows the window (the program itself, and the
# tests that drive the window): also version 6 of the common controls, whose visual styles the
# native style draws with, and per-monitor DPI awareness.
#
# kvl_windows_window_resources(<target>): the window program itself: that manifest, its icon and its
# version.
set(KVL_UTF8_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest)
set(KVL_WINDOW_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/window.manifest)
set(KVL_ICON ${PROJECT_SOURCE_DIR}/packaging/icon.ico)

if(WIN32 AND NOT MSVC)
  enable_language(RC)
  # kvl_manifest_rc(<variable> <manifest>): a resource script that holds the manifest as resource 1
  # of type 24 (RT_MANIFEST), the one the system reads when a program starts.
  function(kvl_manifest_rc variable manifest)
    get_filename_component(name ${manifest} NAME_WE)
    set(rc ${CMAKE_BINARY_DIR}/${name}_manifest.rc)
    file(WRITE ${rc}.new "1 24 \"${manifest}\"\n")
    file(COPY_FILE ${rc}.new ${rc} ONLY_IF_DIFFERENT)
    set(${variable} ${rc} PARENT_SCOPE)
  endfunction()
  kvl_manifest_rc(KVL_UTF8_MANIFEST_RC ${KVL_UTF8_MANIFEST})
  kvl_manifest_rc(KVL_WINDOW_MANIFEST_RC ${KVL_WINDOW_MANIFEST})
endif()
if(WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/program.rc.in ${CMAKE_BINARY_DIR}/program.rc @ONLY)
endif()

function(kvl_windows_resource target rc manifest)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${manifest})
endfunction()

function(kvl_windows_program target)
  if(MSVC)
    target_sources(${target} PRIVATE ${KVL_UTF8_MANIFEST})  # merged into the linker's manifest
  elseif(WIN32)
    kvl_windows_resource(${target} ${KVL_UTF8_MANIFEST_RC} ${KVL_UTF8_MANIFEST})
  endif()
endfunction()

function(kvl_windows_window_program target)
  if(MSVC)
    target_sources(${target} PRIVATE ${KVL_WINDOW_MANIFEST})
  elseif(WIN32)
    kvl_windows_resource(${target} ${KVL_WINDOW_MANIFEST_RC} ${KVL_WINDOW_MANIFEST})
  endif()
endfunction()

function(kvl_windows_window_resources target)
  kvl_windows_window_program(${target})
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/program.rc)
    set_property(SOURCE ${CMAKE_BINARY_DIR}/program.rc APPEND PROPERTY OBJECT_DEPENDS ${KVL_ICON})
  endif()
endfunction()
