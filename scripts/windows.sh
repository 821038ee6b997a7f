#!/usr/bin/env bash
# Builds the pump libraries (simulator, call trace, library host's client), the host program and
# the plain C programs for Windows with mingw-w64 and checks them:
#   32-bit (build-win32/): each DLL exports exactly the 56 functions under their plain names, and
#       each function removes the argument bytes its declaration passes (__stdcall). This machine
#       may not run 32-bit programs, so 32-bit code is built and inspected, not run.
#   64-bit (build-win64/): the simulator's end-to-end program runs under wine64, headless, against
#       the simulated DLL, through the call trace (whose trace file is then checked) and through
#       the library host; then the host's answers to a library that hangs and one that crashes.
# Called by test.sh; works alone from any directory. Stops with a non-zero status at the first failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64 wine64)

source "$ROOT/scripts/install.sh"

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

install_missing "${PACKAGES[@]}"

# cross_build <build folder> <toolchain triplet>: the libraries and plain programs, without Qt and
# without GoogleTest (neither exists for Windows here).
cross_build() {
    cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        --toolchain "$ROOT/cmake/toolchain-$2.cmake" -DKVL_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF -DKVL_PLAIN_TEST_PROGRAMS=ON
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
check_dll trace/kolvane_dll.dll trace/kolvane_dll.dll.a
check_dll host/kolvane_dll.dll host/kolvane_dll.dll.a
# The host program goes beside the maker's DLL on machines that have nothing of ours: it must be a
# 32-bit program that needs no DLL but the system's (the C and C++ runtimes are linked in).
for program in kolvane-dll-host.exe kolvane_dll.dll trace/kolvane_dll.dll host/kolvane_dll.dll; do
    dump=$(i686-w64-mingw32-objdump -p "$W32/bin/$program")
    grep -q '^Magic[[:space:]]*010b' <<<"$dump" || fail "$program is not a 32-bit program"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort | paste -sd " ")
    [ "$imports" = "KERNEL32.dll msvcrt.dll" ] || fail "$program needs DLLs besides the system's: $imports"
    echo "$program: 32-bit, imports only from $imports"
done

step "64-bit Windows: build (build-win64/) and run under wine64"
W64="$ROOT/build-win64"
cross_build "$W64" x86_64-w64-mingw32

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo "$(dirname "$WINE")/wineserver")
# No .NET or browser engine to install, and no debugger started when a program crashes (a crash
# is what one of the checks causes): the program ends with its exception's code, as on Windows.
export WINEPREFIX="$W64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# Wine hands the environment to Windows programs decoded in the locale's character set.
export LC_ALL=C.UTF-8
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
# The first start creates the private prefix, which takes a while; later starts are quick. Its
# complaint about the missing 32-bit half of wine is expected here.
timeout 600 "$WINE" wineboot -i

# run_wine <folder> <program> [arguments]: runs a program from its folder, where Windows looks
# first for the DLLs it imports, and fails on a non-zero exit or after two minutes. The program's
# text-mode output loses its carriage returns.
run_wine() {
    local folder=$1
    shift
    (cd "$folder" && timeout 120 "$WINE" "$@") | tr -d '\r'
    return "${PIPESTATUS[0]}"
}

step "wine64: the end-to-end program against the simulated DLL"
run_wine "$W64/bin" sim_e2e.exe

# The same program put beside another kolvane_dll.dll uses that one, as the window would.
cp "$W64/bin/sim_e2e.exe" "$W64/bin/trace/"
cp "$W64/bin/sim_e2e.exe" "$W64/bin/host/"

step "wine64: the same program through the call trace (the simulator beside it as its target)"
TRACE="$W64/bin/trace/sim_e2e.jsonl"
rm -f "$TRACE"
output=$(KOLVANE_TRACE_FILE=sim_e2e.jsonl run_wine "$W64/bin/trace" sim_e2e.exe) || { echo "$output"; fail "sim_e2e through the trace"; }
echo "$output"
[ -s "$TRACE" ] || fail "no trace file at $TRACE"
# The trace holds every call in order, from the connection to the disconnection, each error with
# the text the program was given, and reads back without a line that is not a call record.
summary=$(run_wine "$W64/bin" kolvane-trace.exe summary trace/sim_e2e.jsonl) || { echo "$summary"; fail "kolvane-trace summary"; }
calls=$(wc -l <"$TRACE")
[ "$(sed -n '1s/^\([0-9]*\) calls .*/\1/p' <<<"$summary")" = "$calls" ] || fail "the summary does not count the trace's $calls lines"
awk '{ if (!match($0, /^\{"seq":[0-9]+,/) || substr($0, 8, RLENGTH - 8) != NR) exit 1 }' "$TRACE" ||
    fail "the trace's records are not numbered 1, 2, 3, ... in order"
head -1 "$TRACE" | grep -q '"fn":"KVL_OpenDevice","in":{"mode":1},"out":{"handle":[1-9][0-9]*},"result":0,' ||
    fail "the trace does not begin with a successful KVL_OpenDevice"
tail -1 "$TRACE" | grep -q '"fn":"KVL_CloseDevice",.*"result":0,' || fail "the trace does not end with KVL_CloseDevice"
errors=0
while IFS='|' read -r code text; do
    grep -qF "  $code: " <<<"$summary" && grep -qF "\"$text\"" <<<"$summary" ||
        fail "the error $code (\"$text\") the program saw is not in the trace"
    errors=$((errors + 1))
done < <(sed -n 's/^ .* answers \(-[0-9]*\): \(.*\)$/\1|\2/p' <<<"$output")
[ "$errors" -gt 0 ] || fail "the program reported no error answers to compare with the trace"
echo "$summary" | sed -n '1,3p'
echo "trace file: $calls calls in order from KVL_OpenDevice to KVL_CloseDevice, the $errors error answers with their texts"

step "wine64: the same program through the library host (the simulator above it as its target)"
run_wine "$W64/bin/host" sim_e2e.exe
# Proof that the calls went through the host: with a target that does not exist, nothing works.
if KOLVANE_HOST_TARGET='C:\nowhere\kolvane_dll.dll' run_wine "$W64/bin/host" sim_e2e.exe >/dev/null; then
    fail "sim_e2e beside the host's client still works with a missing target: the host was not used"
fi
echo "with a missing target behind the host the same program fails, so its calls went through the host"
# A target in a folder whose name is not ASCII: the path travels in UTF-8 from the environment
# through the client and the host's command line to LoadLibrary.
mkdir -p "$W64/bin/Prüfstand"
cp "$W64/bin/kolvane_dll.dll" "$W64/bin/Prüfstand/"
output=$(KOLVANE_HOST_TARGET="$W64/bin/Prüfstand/kolvane_dll.dll" run_wine "$W64/bin/host" sim_e2e.exe) ||
    { echo "$output"; fail "sim_e2e through the host with its target in $W64/bin/Prüfstand/"; }
echo "with the target in $W64/bin/Prüfstand/: $(tail -1 <<<"$output")"

step "wine64: the library host's faults: a call that never returns, a crashing library"
KOLVANE_HOST_TARGET="$W64/bin/host_test_target/host_test_target.dll" KOLVANE_HOST_TIMEOUT_MS=1000 run_wine "$W64/bin/host" host_faults.exe

step "wine64: a target named without a folder is never taken from the current folder"
# host_test_target.dll lies in neither the program's folder nor the system's: a copy in the folder
# the program runs in, where anyone may put a DLL, must not be loaded.
mkdir -p "$W64/bin/planted"
cp "$W64/bin/host_test_target/host_test_target.dll" "$W64/bin/planted/"
output=$(KOLVANE_HOST_TARGET=host_test_target.dll KOLVANE_HOST_TIMEOUT_MS=1000 run_wine "$W64/bin/planted" "$W64/bin/host/host_faults.exe" 2>&1) || true
if grep -q '^ok  : connect through the host' <<<"$output"; then
    echo "$output"
    fail "the host loaded host_test_target.dll from the current folder"
fi
echo "host_test_target.dll in the current folder, named without a folder: not loaded ($(grep -m1 '^FAIL' <<<"$output"))"

step "Windows builds checked"
