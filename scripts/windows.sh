#!/usr/bin/env bash
# Builds everything for Windows with mingw-w64 and checks it:
#   32-bit (build-win32/): the pump libraries (simulator, call trace, library host's client, replay), the
#       host program and the plain C programs. Each DLL exports exactly the header's functions under their
#       plain names, and each function removes the argument bytes its declaration passes
#       (__stdcall). This machine may not run 32-bit programs, so 32-bit code is built and
#       inspected, not run.
#   64-bit (build-win64/): the same and the window, with Qt 6 for Windows cross-built from Debian's
#       source (scripts/windows_deps.sh, cached outside the checkout). Under wine64: the simulator's
#       end-to-end program against the simulated DLL, through the call trace (whose trace then replays
#       under wine and on Linux, into the same program built for each) and through the library host, the host's answers to a library that hangs and one that crashes; the window's tests
#       and its end-to-end test headless, and the window on the Windows desktop under a virtual
#       display (Xvfb); the real program through the call trace, polling five times a second; the
#       folder a Windows user takes (build-win64/dist/), its zip and its MSI, installed, started
#       and removed again. Last, the window's start and a poll tick measured under wine.
# Called by test.sh; works alone from any directory. Stops with a non-zero status at the first failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/install.sh"

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

install_groups windows program  # program: the Linux build the replay check runs in

# cross_build <build folder> <toolchain triplet> <options...>
cross_build() {
    local folder=$1 triplet=$2
    shift 2
    cmake -S "$ROOT" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        --toolchain "$ROOT/cmake/toolchain-$triplet.cmake" -DKVL_PLAIN_TEST_PROGRAMS=ON "$@"
    cmake --build "$folder" -j2
}

step "32-bit Windows: build (build-win32/) and check the DLLs' exports"
W32="$ROOT/build-win32"
# Without Qt and GoogleTest, which are built for 64-bit Windows only.
cross_build "$W32" i686-w64-mingw32 -DKVL_BUILD_WINDOW=OFF -DBUILD_TESTING=OFF
check_dll() {
    "$ROOT/scripts/windows_exports.sh" i686-w64-mingw32-objdump i686-w64-mingw32-nm \
        "$ROOT/pump/kolvane_dll.h" "$W32/bin/$1" "$W32/$2"
}
check_dll kolvane_dll.dll sim/kolvane_dll.dll.a
check_dll trace/kolvane_dll.dll trace/kolvane_dll.dll.a
check_dll host/kolvane_dll.dll host/kolvane_dll.dll.a
check_dll replay/kolvane_dll.dll replay/kolvane_dll.dll.a
# The host program goes beside the maker's DLL on machines that have nothing of ours: it must be a
# 32-bit program that needs no DLL but the system's (the C and C++ runtimes are linked in).
for program in kolvane-dll-host.exe kolvane_dll.dll trace/kolvane_dll.dll host/kolvane_dll.dll replay/kolvane_dll.dll; do
    dump=$(i686-w64-mingw32-objdump -p "$W32/bin/$program")
    grep -q '^Magic[[:space:]]*010b' <<<"$dump" || fail "$program is not a 32-bit program"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | sort | paste -sd " ")
    [ "$imports" = "KERNEL32.dll msvcrt.dll" ] || fail "$program needs DLLs besides the system's: $imports"
    echo "$program: 32-bit, imports only from $imports"
done

# The 32-bit host that the folder for Windows users carries, without its debugging symbols.
i686-w64-mingw32-strip -o "$W32/kolvane-dll-host.exe" "$W32/bin/kolvane-dll-host.exe"

step "Qt 6 and Google Benchmark for 64-bit Windows (cached)"
PREFIXES=$(bash "$ROOT/scripts/windows_deps.sh" | tail -1)
QT=${PREFIXES%%;*}

step "64-bit Windows: build with the window and its tests (build-win64/) and run under wine64"
W64="$ROOT/build-win64"
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo "$(dirname "$WINE")/wineserver")
# ctest runs the Windows test programs through wine.
cross_build "$W64" x86_64-w64-mingw32 -DKVL_BUILD_WINDOW=ON -DBUILD_TESTING=ON -DCMAKE_PREFIX_PATH="$PREFIXES" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" -DKVL_WINDOWS_HOST32="$W32/kolvane-dll-host.exe"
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

# The prefix's own environment and settings, which every program started in it sees (wine hands no
# QT_ variable from the environment to Windows programs): Qt's messages and the test logs go to the
# standard streams, as on Linux (with no console, Qt would send them to the debugger); and every
# run starts with the period as the user's decimal separator, whatever a test
# that was stopped half-way left there.
"$WINE" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null
# The headless tests draw text as on Linux: the offscreen plug-in takes the fonts in this folder (the
# window itself registers the Tahoma of fonts-wine).
"$WINE" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null
"$WINE" reg add 'HKCU\Control Panel\International' /v sDecimal /d . /f >/dev/null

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
run_wine "$W64/bin" test_sim_e2e.exe

# The same program put beside another kolvane_dll.dll uses that one, as the window would.
cp "$W64/bin/test_sim_e2e.exe" "$W64/bin/trace/"
cp "$W64/bin/test_sim_e2e.exe" "$W64/bin/host/"

step "wine64: the same program through the call trace (the simulator beside it as its target)"
TRACE="$W64/bin/trace/test_sim_e2e.jsonl"
rm -f "$TRACE"
output=$(KOLVANE_TRACE_FILE=test_sim_e2e.jsonl run_wine "$W64/bin/trace" test_sim_e2e.exe) || { echo "$output"; fail "test_sim_e2e through the trace"; }
echo "$output"
[ -s "$TRACE" ] || fail "no trace file at $TRACE"
# The trace holds every call in order, from the connection to the disconnection, each error with
# the text the program was given, and reads back without a line that is not a call record.
summary=$(run_wine "$W64/bin" kolvane-trace.exe summary trace/test_sim_e2e.jsonl) || { echo "$summary"; fail "kolvane-trace summary"; }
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

# The trace recorded by the Windows build replays: under wine into the same program beside the
# replay DLL, and on Linux into the same program built here, strictly and at the recorded pace (the
# program checks the rate at which the level falls by its own clock). Every check passes as it did,
# and the program prints the same lines but for the times it measured itself.
same_lines() { diff <(grep -v ' level fell ' <<<"$output") <(grep -v ' level fell ' <<<"$1"); }
step "wine64 and Linux: the trace recorded under wine, replayed into the same program"
cp "$W64/bin/test_sim_e2e.exe" "$TRACE" "$W64/bin/replay/"
replayed=$(KOLVANE_REPLAY_FILE=test_sim_e2e.jsonl KOLVANE_REPLAY_MODE=strict KOLVANE_REPLAY_PACE=recorded \
    run_wine "$W64/bin/replay" test_sim_e2e.exe) || { echo "$replayed"; fail "test_sim_e2e replaying its trace under wine"; }
same_lines "$replayed" || fail "the replay under wine printed other lines"
tail -1 <<<"$replayed" | grep -qx 'all good' || fail "the replay under wine did not end with all good"
echo "under wine: the replay printed every line of the recorded run"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j2 --target test_sim_e2e kolvane_dll_replay
LINUX_RUN=$(mktemp -d)
replayed=$(cd "$LINUX_RUN" && KOLVANE_REPLAY_FILE="$TRACE" KOLVANE_REPLAY_MODE=strict KOLVANE_REPLAY_PACE=recorded \
    LD_LIBRARY_PATH="$ROOT/build/bin/replay" timeout 120 "$ROOT/build/bin/test_sim_e2e" 2>"$LINUX_RUN/stderr") ||
    { echo "$replayed"; cat "$LINUX_RUN/stderr"; fail "test_sim_e2e on Linux replaying the trace recorded under wine"; }
same_lines "$replayed" || fail "the replay on Linux printed other lines"
[ ! -s "$LINUX_RUN/stderr" ] || { cat "$LINUX_RUN/stderr"; fail "the replay on Linux reported a divergence"; }
rm -rf "$LINUX_RUN"
echo "on Linux: the replay of the trace recorded under wine printed every line of the recorded run"

step "wine64: the same program through the library host (the simulator above it as its target)"
run_wine "$W64/bin/host" test_sim_e2e.exe
# Proof that the calls went through the host: with a target that does not exist, nothing works.
if KOLVANE_HOST_TARGET='C:\nowhere\kolvane_dll.dll' run_wine "$W64/bin/host" test_sim_e2e.exe >/dev/null; then
    fail "test_sim_e2e beside the host's client still works with a missing target: the host was not used"
fi
echo "with a missing target behind the host the same program fails, so its calls went through the host"
# A target in a folder whose name is not ASCII: the path travels in UTF-8 from the environment
# through the client and the host's command line to LoadLibrary.
mkdir -p "$W64/bin/Prüfstand"
cp "$W64/bin/kolvane_dll.dll" "$W64/bin/Prüfstand/"
output=$(KOLVANE_HOST_TARGET="$W64/bin/Prüfstand/kolvane_dll.dll" run_wine "$W64/bin/host" test_sim_e2e.exe) ||
    { echo "$output"; fail "test_sim_e2e through the host with its target in $W64/bin/Prüfstand/"; }
echo "with the target in $W64/bin/Prüfstand/: $(tail -1 <<<"$output")"

step "wine64: the library host's faults: a call that never returns, a crashing library"
KOLVANE_HOST_TARGET="$W64/bin/host_test_target/host_test_target.dll" KOLVANE_HOST_TIMEOUT_MS=1000 run_wine "$W64/bin/host" test_host_faults.exe

step "wine64: a target named without a folder is never taken from the current folder"
# host_test_target.dll lies in neither the program's folder nor the system's: a copy in the folder
# the program runs in, where anyone may put a DLL, must not be loaded.
mkdir -p "$W64/bin/planted"
cp "$W64/bin/host_test_target/host_test_target.dll" "$W64/bin/planted/"
output=$(KOLVANE_HOST_TARGET=host_test_target.dll KOLVANE_HOST_TIMEOUT_MS=1000 run_wine "$W64/bin/planted" "$W64/bin/host/test_host_faults.exe" 2>&1) || true
if grep -q '^ok  : connect through the host' <<<"$output"; then
    echo "$output"
    fail "the host loaded host_test_target.dll from the current folder"
fi
echo "host_test_target.dll in the current folder, named without a folder: not loaded ($(grep -m1 '^FAIL' <<<"$output"))"

step "The folder a Windows user takes (build-win64/dist/)"
DIST="$W64/dist"
rm -rf "$DIST"
cmake --install "$W64" --prefix "$DIST" --strip >/dev/null
# Each program and DLL finds what it imports in the system or in its program's folder (a plug-in:
# the folder above its own); none needs the mingw runtime DLLs, which are linked in.
while IFS= read -r file; do
    folder=$(dirname "$file")
    case "$folder" in */platforms|*/styles) folder=$(dirname "$folder") ;; esac
    while IFS= read -r import; do
        case "$import" in
            lib*.dll) fail "${file#"$DIST"/} needs the runtime DLL $import" ;;
            [Qq]t6*.dll|kolvane_dll.dll) [ -n "$(find "$folder" -maxdepth 1 -iname "$import")" ] ||
                fail "${file#"$DIST"/} needs $import, which is not in ${folder#"$DIST"}/" ;;
        esac
    done < <(x86_64-w64-mingw32-objdump -p "$file" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$DIST" -iname '*.exe' -o -iname '*.dll')
echo "$(find "$DIST" -type f | wc -l) files, $(du -sh "$DIST" | cut -f1); every import is there"

# Wine finds the Qt DLLs of the build's test programs through its PATH; Qt finds its plug-ins from
# its DLLs' folder.
export WINEPATH="Z:${QT//\//\\}\\bin"

step "wine64: the window's tests and its end-to-end test, headless"
# test_sim_e2e has run above, three times; test_windows_desktop needs the display below.
ctest --test-dir "$W64" --output-on-failure -j2 -E '^(test_sim_e2e|test_windows_desktop)$'

step "wine64 on a virtual display (Xvfb)"
# Wine's desktop process started without a display above: the next wine program starts anew on the
# virtual one.
"$WINESERVER" -k >/dev/null 2>&1 || true
"$WINESERVER" -w || true
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash "$ROOT/tests/windows/desktop_checks.sh" "$W64" "$WINE" "$WINESERVER"

step "The zip and the MSI of the folder"
VERSION=$(sed -n 's/^project(kolvane_dll_test VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
NAME="kolvane-dll-test-$VERSION-win64"
rm -f "$W64/$NAME.zip"
ln -sfn dist "$W64/$NAME"
(cd "$W64" && zip -qr9 "$NAME.zip" "$NAME/")
rm "$W64/$NAME"
echo "$W64/$NAME.zip: $(du -h "$W64/$NAME.zip" | cut -f1)"
# The file list of the folder, one component per file. wixl reads the files from paths relative to
# the folder it runs in (build-win64/).
find "$DIST" -type f | LC_ALL=C sort |
    wixl-heat -p "$DIST/" --var var.SourceDir --directory-ref INSTALLDIR --component-group Files --win64 >"$W64/msi-files.wxs"
cp "$ROOT/packaging/icon.ico" "$W64/msi-icon.ico"
# make_msi <file> <version>
make_msi() {
    (cd "$W64" && wixl -a x64 -D SourceDir=dist -D Win64=yes -D Version="$2" -D Icon=msi-icon.ico -o "$1" \
        "$ROOT/packaging/windows/kolvane-dll-test.wxs" msi-files.wxs)
}
MSI="$W64/$NAME.msi"
make_msi "$MSI" "$VERSION.0"
echo "$MSI: $(du -h "$MSI" | cut -f1)"

step "wine64: the MSI installed, upgraded, started and removed"
PROGRAM_FILES="$WINEPREFIX/drive_c/Program Files/Kolvane DLL Test"
# The Start menu folder: the machine's on Windows; wine puts it into the user's.
start_menu() { find "$WINEPREFIX/drive_c" -type d -path '*/Start Menu/Programs/Kolvane DLL Test' | head -1; }
installed_versions() {
    "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
        awk '/DisplayName/ && /Kolvane DLL Test/ { found = 1 } /DisplayVersion/ && found { print $NF; found = 0 }'
}
msiexec() { (cd "$W64" && timeout 300 "$WINE" msiexec "$@" /qn); }
msiexec /i "$NAME.msi" || fail "msiexec /i $NAME.msi: status $?"
[ "$(installed_versions)" = "$VERSION.0" ] || fail "installed: '$(installed_versions)', not $VERSION.0"
for program in kolvane-dll-test.exe 'trace\kolvane-dll-test.exe' 'host\kolvane-dll-test.exe'; do
    version=$(timeout 60 "$WINE" "C:\\Program Files\\Kolvane DLL Test\\$program" --version | tr -d '\r')
    [ "$version" = "kolvane-dll-test $VERSION" ] || fail "the installed $program --version says '$version'"
done
echo "installed $VERSION.0; each of the three programs says: kolvane-dll-test $VERSION"
START_MENU=$(start_menu)
for entry in "Kolvane DLL Test" "Kolvane DLL Test (call trace)" "Kolvane DLL Test (library host)"; do
    [ -n "$START_MENU" ] && [ -f "$START_MENU/$entry.lnk" ] || fail "no Start menu entry '$entry'"
done
# A newer version replaces the older one: one product, the newer version, the same folder.
make_msi "$W64/$NAME-newer.msi" "$VERSION.1"
msiexec /i "$NAME-newer.msi" || fail "msiexec /i $NAME-newer.msi: status $?"
[ "$(installed_versions)" = "$VERSION.1" ] || fail "after the upgrade installed: '$(installed_versions)', not $VERSION.1 alone"
[ -f "$PROGRAM_FILES/kolvane-dll-test.exe" ] || fail "the upgrade left no program in $PROGRAM_FILES"
echo "the newer $VERSION.1 replaced $VERSION.0"
msiexec /x "$NAME-newer.msi" || fail "msiexec /x: status $?"
[ -z "$(installed_versions)" ] || fail "still installed after the removal: $(installed_versions)"
[ ! -e "$PROGRAM_FILES" ] || fail "the removal left $PROGRAM_FILES: $(find "$PROGRAM_FILES" | head -5)"
[ -z "$(start_menu)" ] || fail "the removal left the Start menu folder $(start_menu)"
rm -f "$W64/$NAME-newer.msi"
echo "removed: no program folder, no Start menu entries, no product left"

step "A poll tick under wine and natively (bench_tick)"
echo "under wine64:"
(cd "$W64/bin" && QT_QPA_PLATFORM=offscreen timeout 300 "$WINE" bench_tick.exe --benchmark_min_time=0.5) | tr -d '\r'
if [ -x "$ROOT/build/bin/bench_tick" ]; then
    echo "natively (build/):"
    QT_QPA_PLATFORM=offscreen "$ROOT/build/bin/bench_tick" --benchmark_min_time=0.5
else
    echo "natively: build/bin/bench_tick is not built (test.sh builds it before it runs this script)"
fi

step "Windows builds checked"
