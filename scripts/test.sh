#!/usr/bin/env bash
# Installs what is missing (Debian 12) and runs every test headless: the normal build, the build
# under AddressSanitizer and UndefinedBehaviorSanitizer, the Windows builds with the window and its
# tests under wine and the installer (scripts/windows.sh, which installs what it needs and, once
# per machine, builds Qt for Windows into a cache outside the checkout), and (with clang) the fuzz
# targets for a bounded time. Stops with a non-zero status at the first failure. Works from any
# directory. Last, it builds the Debian package and checks it (scripts/package.sh).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-wine libgtest-dev libbenchmark-dev clang)
PACKAGES+=(python3 python3-pytest python3-pip)  # the Python package and its tests
PACKAGES+=(dpkg-dev fakeroot file gzip lintian desktop-file-utils appstream)  # the package's checks
PACKAGES+=(man-db)  # man --warnings on the manual pages (ctest)
# The SiLA server (gRPC, protobuf, OpenSSL, Avahi) and its tests (grpcio, the daemons they start)
PACKAGES+=(pkg-config libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc libssl-dev openssl
           libavahi-client-dev python3-grpcio python3-protobuf avahi-daemon avahi-utils dbus)
PACKAGES+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64)

source "$ROOT/scripts/install.sh"

step() { printf '\n==== %s\n' "$*"; }

install_missing "${PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen

step "Build and test (build/)"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j2
ctest --test-dir "$ROOT/build" --output-on-failure -j2 -LE fuzz

step "Build and test under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_SANITIZE=ON
cmake --build "$ROOT/build-asan" -j2
# Leak reports are off: Qt and fontconfig keep process-lifetime allocations that would drown the
# report; every other memory fault still stops the test.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j2 -LE fuzz

step "Windows builds (build-win32/, build-win64/)"
bash "$ROOT/scripts/windows.sh"

if command -v clang++ >/dev/null; then
    step "Fuzz targets (build-fuzz/)"
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_FUZZ=ON
    # The fuzz tests carry the label "fuzz" and are named after their targets.
    mapfile -t targets < <(ctest --test-dir "$ROOT/build-fuzz" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#targets[@]} -eq 0 ]; then
        echo "No fuzz targets are configured."
    else
        cmake --build "$ROOT/build-fuzz" -j2 --target "${targets[@]}"
        ctest --test-dir "$ROOT/build-fuzz" --output-on-failure -j2 -L fuzz
    fi
else
    step "clang is missing: the fuzz targets are skipped"
fi

step "Debian package and its checks (build-deb/)"
bash "$ROOT/scripts/package.sh"

step "All tests passed"
