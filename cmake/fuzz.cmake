# kvl_fuzz_targets(<prefix> <seconds> <library> <name>...): one libFuzzer target <prefix>_<name> per
# name, built from fuzz_<name>.cpp with the given library, and a ctest of the same name (label
# "fuzz") that runs it for <seconds> from the committed seed corpus corpus/<name>; what it finds
# goes to a corpus in the build tree. Needs clang; call it only in a KVL_FUZZ build.
function(kvl_fuzz_targets prefix seconds library)
  foreach(name IN LISTS ARGN)
    set(target ${prefix}_${name})
    kvl_executable(${target} fuzz_${name}.cpp)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE ${library})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${target}
             COMMAND ${target} -max_total_time=${seconds} -timeout=5 -rss_limit_mb=2048
                     -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-
                     ${work} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    math(EXPR limit "${seconds} + 120")
    set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT ${limit}
                         ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endforeach()
endfunction()

# kvl_fuzz_instrument(<library>): in a KVL_FUZZ build with clang, compiles a library that fuzz
# targets link with coverage instrumentation and the sanitizers; whatever else links it in such a
# build then links the sanitizer runtimes too. Elsewhere it does nothing.
function(kvl_fuzz_instrument library)
  if(KVL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(${library} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()
