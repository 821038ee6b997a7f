# Shared part of the mingw-w64 cross builds (Debian: the -posix compilers). The toolchain file sets
# KVL_MINGW (the triplet) and CMAKE_SYSTEM_PROCESSOR, then includes this file. The posix thread
# flavour has std::mutex and std::thread. The runtime (libgcc, libstdc++, winpthread) is linked
# statically, so each program and DLL needs nothing beside the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KVL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KVL_MINGW}-windres)
set(CMAKE_DLLTOOL ${KVL_MINGW}-dlltool)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${KVL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
