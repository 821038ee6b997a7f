#!/usr/bin/env bash
# Builds the pump libraries and the plain C programs for Windows with mingw-w64 and checks them:
#   32-bit (build-win32/): each DLL exports exactly the 56 functions under their plain names, and
#       each function removes the argument bytes its declaration passes (__stdcall). This machine
#       may not run 32-bit programs, so 32-bit code is built and inspected, not run.
#   64-bit (build-win64/): the simulator's end-to-end program runs under wine64, headless.
# Called by test.sh; works alone from any directory. Stops with a non-zero status at the first failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64 wine64)

source "$ROOT/scripts/install.sh"

step() { printf '\n==== %s\n' "$*"; }

install_missing "${PACKAGES[@]}"

# cross_build <build folder> <toolchain triplet>: the libraries and plain programs, without Qt and
# without GoogleTest (neither exists for Windows here).
cross_build() {
    cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        --toolchain "$ROOT/cmake/toolchain-$2.cmake" -DKVL_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF
    cmake --build "$1" -j2
}

step "32-bit Windows: build (build-win32/) and check the DLLs' exports"
W32="$ROOT/build-win32"
cross_build "$W32" i686-w64-mingw32
check_dll() {
    "$ROOT/scripts/windows_exports.sh" i686-w64-mingw32-objdump i686-w64-mingw32-nm \
        "$ROOT/pump/kolvane_dll.h" "$W32/bin/$1" "$W32/$2"
}
check_dll kolvane_dll.dll sim/kolvane_dll.dll.a

step "64-bit Windows: build (build-win64/) and run under wine64"
W64="$ROOT/build-win64"
cross_build "$W64" x86_64-w64-mingw32

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo "$(dirname "$WINE")/wineserver")
export WINEPREFIX="$W64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
# The first start creates the private prefix, which takes a while; later starts are quick. Its
# complaint about the missing 32-bit half of wine is expected here.
timeout 600 "$WINE" wineboot -i

# run_wine <folder> <program> [arguments]: runs a program from its folder, where Windows looks
# first for the DLLs it imports, and fails on a non-zero exit or after two minutes.
run_wine() {
    local folder=$1
    shift
    (cd "$folder" && timeout 120 "$WINE" "$@")
}

step "wine64: the end-to-end program against the simulated DLL"
run_wine "$W64/bin" sim_e2e.exe

step "Windows builds checked"
