# What every target of ours shares, said once. The whole project builds C++20 with position-
# independent code and hidden symbols (the top-level CMakeLists.txt); the functions below add the
# rest, so that no target repeats it: the project root as include path (every include names its
# folder: "sim/dosing_unit.h") and our warnings (kvl_warnings).
#
#   kvl_library(<name> STATIC|SHARED|OBJECT|INTERFACE <source>...)
#   kvl_executable(<name> <source>...)
#
# Target names follow one scheme: what is installed carries its installed name (the programs
# kolvane-dll-test, kolvane-trace and kolvane-dll-host; the pump libraries kolvane_dll,
# kolvane_dll_trace and kolvane_dll_host_client, each a libkolvane_dll); everything else built for
# the build itself is kvl_<folder>[_<part>]; test programs are test_<folder>[_<what>], benchmarks
# bench_<what>, fuzz targets fuzz_<folder>_<reader>, and a ctest is named after its program.

function(kvl_library name kind)
  add_library(${name} ${kind} ${ARGN})
  if(kind STREQUAL "INTERFACE")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE kvl_warnings)
  endif()
endfunction()

function(kvl_executable name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE kvl_warnings)
endfunction()
