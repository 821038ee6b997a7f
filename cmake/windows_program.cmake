# kvl_windows_program(<target>): on Windows, the program runs with UTF-8 as its code page (Windows 10
# 1903 and later), through an application manifest. Its C library then reads the command line, the
# environment and file names in UTF-8, as our strings are; without it a path like
# C:\Users\Jürgen\... reaches a program in the legacy code page and no longer names the file.
# Elsewhere it does nothing.
set(KVL_UTF8_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest)

if(WIN32 AND NOT MSVC)
  enable_language(RC)
  # Resource 1 of type 24 (RT_MANIFEST) is the manifest the system reads when a program starts.
  set(KVL_UTF8_MANIFEST_RC ${CMAKE_BINARY_DIR}/utf8_manifest.rc)
  file(WRITE ${KVL_UTF8_MANIFEST_RC}.new "1 24 \"${KVL_UTF8_MANIFEST}\"\n")
  file(COPY_FILE ${KVL_UTF8_MANIFEST_RC}.new ${KVL_UTF8_MANIFEST_RC} ONLY_IF_DIFFERENT)
endif()

function(kvl_windows_program target)
  if(MSVC)
    target_sources(${target} PRIVATE ${KVL_UTF8_MANIFEST})  # merged into the linker's manifest
  elseif(WIN32)
    target_sources(${target} PRIVATE ${KVL_UTF8_MANIFEST_RC})
    set_property(SOURCE ${KVL_UTF8_MANIFEST_RC} APPEND PROPERTY OBJECT_DEPENDS ${KVL_UTF8_MANIFEST})
  endif()
endfunction()
