# The folder a Windows user takes (scripts/windows.sh installs it as build-win64/dist/ and makes the
# zip and the MSI of it). Layout:
#   kolvane-dll-test.exe            the program
#   kolvane_dll.dll                 the simulated pump system, which the program loads from its folder
#   kolvane-trace.exe               the command that reads call traces
#   Qt6*.dll, platforms\, styles\   the Qt DLLs the program imports and the plug-ins it loads
#   trace\kolvane_dll.dll           the call trace, whose target is the simulator above by default
#   host\kolvane_dll.dll            the library host's client (64-bit) with, beside it,
#   host\kolvane-dll-host.exe       the 32-bit host that loads the maker's 32-bit DLL
#   README.md, simulator.md, trace.md
# Windows loads a program's DLLs from the program's own folder first, so trace\ and host\ each hold
# the program too, with the Qt it loads: the program in trace\ runs through the call trace, the one
# in host\ through the library host, and nobody swaps DLLs by hand.
# Every program and DLL of ours needs nothing beside the system's DLLs but Qt's: the C and C++
# runtimes are linked in.
set(KVL_WINDOWS_HOST32 "" CACHE FILEPATH
    "The 32-bit kolvane-dll-host.exe (build-win32/bin) that the folder's host\\ carries for the maker's DLL")

set(program_folders . trace host)
foreach(folder IN LISTS program_folders)
  install(TARGETS kolvane-dll-test RUNTIME DESTINATION ${folder})
  # What windeployqt would copy: the plug-ins Qt loads at run time from the program's folder, the
  # windows platform and the windowsvista style; the Qt DLLs follow below.
  install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin DESTINATION ${folder}/platforms)
  install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin DESTINATION ${folder}/styles)
endforeach()
install(TARGETS kolvane-trace RUNTIME DESTINATION .)
install(TARGETS kolvane_dll RUNTIME DESTINATION .)
install(TARGETS kolvane_dll_trace RUNTIME DESTINATION trace)
install(TARGETS kolvane_dll_host_client RUNTIME DESTINATION host)
if(KVL_WINDOWS_HOST32)
  install(PROGRAMS ${KVL_WINDOWS_HOST32} DESTINATION host)
else()
  install(TARGETS kolvane-dll-host RUNTIME DESTINATION host)
endif()

# The Qt DLLs: those the program and the plug-ins import, and theirs in turn, read from the files
# themselves and found in Qt's bin folder (windows_qt_dlls.cmake). The system's own DLLs stay where
# they are.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(qt_bin ${qt_core_dll} DIRECTORY)
install(CODE "
  set(OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(QT_BIN \"${qt_bin}\")
  set(FILES \"$<TARGET_FILE:kolvane-dll-test>\" \"$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>\"
            \"$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>\")
  set(FOLDERS ${program_folders})
  set(STRIP \"${CMAKE_STRIP}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows_qt_dlls.cmake\")")

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION . RENAME simulator.md)
install(FILES ${PROJECT_SOURCE_DIR}/trace/README.md DESTINATION . RENAME trace.md)
