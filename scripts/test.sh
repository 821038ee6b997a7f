#!/usr/bin/env bash
# Installs what is missing (Debian 12) and runs the tests headless, step by step:
#   build    the normal build and every test but the fuzz targets (build/)
#   asan     the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   windows  the Windows builds with the window and its tests under wine and the installer
#            (scripts/windows.sh, which once per machine builds Qt for Windows into a cache outside
#            the checkout)
#   fuzz     with clang, the fuzz targets for a bounded time (build-fuzz/)
#   package  the Debian package and its checks (scripts/package.sh, build-deb/)
# With no argument it runs every step, in this order; with step names, those steps in the order
# given (test.sh build asan). Stops with a non-zero status at the first failure. Works from any
# directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STEPS=(build asan windows fuzz package)

source "$ROOT/scripts/install.sh"

step() { printf '\n==== %s\n' "$*"; }

run_build() {
    step "Build and test (build/)"
    cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$ROOT/build" -j2
    ctest --test-dir "$ROOT/build" --output-on-failure -j2 -LE fuzz
}

run_asan() {
    step "Build and test under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)"
    cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_SANITIZE=ON
    cmake --build "$ROOT/build-asan" -j2
    # Leak reports are off: Qt and fontconfig keep process-lifetime allocations that would drown the
    # report; every other memory fault still stops the test.
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$ROOT/build-asan" --output-on-failure -j2 -LE fuzz
}

run_windows() {
    step "Windows builds (build-win32/, build-win64/)"
    bash "$ROOT/scripts/windows.sh"
}

run_fuzz() {
    if ! command -v clang++ >/dev/null; then
        step "clang is missing: the fuzz targets are skipped"
        return
    fi
    step "Fuzz targets (build-fuzz/)"
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_FUZZ=ON
    # The fuzz tests carry the label "fuzz" and are named after their targets.
    local targets
    mapfile -t targets < <(ctest --test-dir "$ROOT/build-fuzz" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#targets[@]} -eq 0 ]; then
        echo "No fuzz targets are configured."
    else
        cmake --build "$ROOT/build-fuzz" -j2 --target "${targets[@]}"
        ctest --test-dir "$ROOT/build-fuzz" --output-on-failure -j2 -L fuzz
    fi
}

run_package() {
    step "Debian package and its checks (build-deb/)"
    bash "$ROOT/scripts/package.sh"
}

chosen=("$@")
[ ${#chosen[@]} -eq 0 ] && chosen=("${STEPS[@]}")
for name in "${chosen[@]}"; do
    if [[ " ${STEPS[*]} " != *" $name "* ]]; then
        echo "test.sh: no step '$name' (steps: ${STEPS[*]})" >&2
        exit 2
    fi
done

# The packages of every chosen step, before the first one runs (windows.sh and package.sh check
# their own groups again when run alone).
groups=()
for name in "${chosen[@]}"; do
    case "$name" in
        build | asan) groups+=(program tests) ;;
        windows) groups+=(windows) ;;
        fuzz) groups+=(program tests) ;;
        package) groups+=(package) ;;
    esac
done
install_groups "${groups[@]}"
export QT_QPA_PLATFORM=offscreen

for name in "${chosen[@]}"; do
    "run_$name"
done

step "All chosen steps passed: ${chosen[*]}"
