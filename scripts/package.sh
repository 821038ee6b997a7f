#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (Release, without the tests) and checks it: the desktop
# entry and the AppStream metainfo validate, lintian finds neither an error nor a warning,
# and in a scratch root where the package is unpacked the program runs --version (it
# links its pump library at load time, so this proves the installed run path) and a small program
# built against the installed header connects through the simulator, the call trace and the
# library host with their default settings, and Debian's python3 imports the installed Python package
# and reads a unit through it. Works from any directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-deb"

source "$ROOT/scripts/install.sh"
install_groups package

# Debian's own compiler and linker flags (hardening included), as a Debian build would use.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$BUILD" -j2
rm -f "$BUILD"/*.deb
(cd "$BUILD" && cpack -G DEB)
DEB="$BUILD/kolvane-dll-test_$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { echo "The package is missing: $DEB" >&2; exit 1; }

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
dpkg -x "$DEB" "$SCRATCH/root"
shopt -s nullglob
desktops=("$SCRATCH"/root/usr/share/applications/*.desktop)
[ ${#desktops[@]} -eq 1 ] || { echo "Expected one desktop entry, found: ${desktops[*]}" >&2; exit 1; }
desktop-file-validate "${desktops[0]}"
# The tree check also finds the metainfo's desktop entry and icon by its ID.
appstreamcli validate --no-net --pedantic "$SCRATCH"/root/usr/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net "$SCRATCH/root"

lintian --fail-on error,warning --display-level '>=warning' "$DEB"

# The unpacked programs, with no display, no library path and no pump library settings of their own.
clean=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH -u KOLVANE_SIM_CONFIG
       -u KOLVANE_TRACE_TARGET -u KOLVANE_TRACE_FILE -u KOLVANE_TRACE_FORMAT
       -u KOLVANE_HOST_PROGRAM -u KOLVANE_HOST_TARGET -u KOLVANE_HOST_TIMEOUT_MS
       -u KOLVANE_REPLAY_FILE -u KOLVANE_REPLAY_MODE -u KOLVANE_REPLAY_PACE
       -u KOLVANE_LIBRARY -u PYTHONPATH -u PYTHONHOME)
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-dll-test" --version
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-trace" --version
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-sila" --version

# A program written against the installed header, linked with the installed simulator, run on its
# own and then through the call trace (whose trace the replay then answers it from) and through the
# library host, each with its defaults.
libraries=("$SCRATCH"/root/usr/lib/*/kolvane-dll-test)
libraries="${libraries[0]}"
# --help names the folder where the installed program's run path finds the simulator.
help="$("${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-dll-test" --help)"
grep -qxF "    LD_LIBRARY_PATH=$(realpath "$libraries")/trace \\" <<< "$help" ||
    { echo "--help does not name the installed simulator's folder $libraries:" >&2; echo "$help" >&2; exit 1; }
cc -std=c11 -Wall -Wextra -Werror -I"$SCRATCH/root/usr/include/kolvane-dll-test" \
   "$ROOT/tests/fixtures/installed_library_check.c" -L"$libraries" -lkolvane_dll -Wl,-rpath,"$libraries" \
   -o "$SCRATCH/installed_library_check"
check_through() {  # check_through <library folder> [variable=value...]
    local folder="$1" out
    shift
    out="$("${clean[@]}" "$@" "$SCRATCH/installed_library_check" 3)"
    echo "$out"
    [[ "$out" == "installed_library_check: 3 dosing units through $folder/libkolvane_dll.so" ]] \
        || { echo "Expected a call through $folder" >&2; exit 1; }
}
check_through "$libraries"
check_through "$libraries/trace" LD_LIBRARY_PATH="$libraries/trace" KOLVANE_TRACE_FILE="$SCRATCH/calls.jsonl"
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-trace" summary "$SCRATCH/calls.jsonl" | tee "$SCRATCH/summary"
grep -q KVL_GetNumberOfDosingUnits "$SCRATCH/summary"
# The same program answered by the installed replay from the trace it just wrote.
check_through "$libraries/replay" LD_LIBRARY_PATH="$libraries/replay" KOLVANE_REPLAY_FILE="$SCRATCH/calls.jsonl"
check_through "$libraries/host" LD_LIBRARY_PATH="$libraries/host"

# The SiLA server serves the unpacked simulator over TLS with a certificate of its own; its service
# and its user come with the package.
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-sila" --port 0 --no-discovery --state-dir "$SCRATCH/sila" \
    --library "$libraries/libkolvane_dll.so" > "$SCRATCH/sila.out" &
sila=$!
for _ in $(seq 50); do grep -q "over TLS (simulated pumps)" "$SCRATCH/sila.out" && break; sleep 0.1; done
kill "$sila" 2>/dev/null || true; wait "$sila" || true
cat "$SCRATCH/sila.out"
grep -q "over TLS (simulated pumps)" "$SCRATCH/sila.out" && [ -s "$SCRATCH/sila/certificate.pem" ] \
    || { echo "The SiLA server did not serve the simulator" >&2; exit 1; }
[ -f "$SCRATCH/root/lib/systemd/system/kolvane-sila.service" ] && [ -f "$SCRATCH/root/usr/lib/sysusers.d/kolvane-sila.conf" ]

# Debian's python3 (not another python3 on the PATH) with the unpacked Python package: its default
# library is the unpacked simulator, found from the package's own folder.
python=("${clean[@]}" PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$SCRATCH/root/usr/lib/python3/dist-packages" /usr/bin/python3)
"${python[@]}" -c 'import kolvane, os, sys
library = os.path.realpath(kolvane.default_library())
assert library == os.path.realpath(sys.argv[1]), library
with kolvane.connect() as pump:
    print(f"python: {len(kolvane.FUNCTIONS)} functions, {len(pump.units)} dosing units through {library}")' \
    "$libraries/libkolvane_dll.so"
"${python[@]}" -m kolvane status --unit 1

dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB"
echo "Package: $DEB"
