# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build-win64 -G Ninja --toolchain cmake/toolchain-x86_64-w64-mingw32.cmake \
#         -DKVL_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF
set(KVL_MINGW x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
