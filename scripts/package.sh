#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (Release, without the tests) and checks it: the desktop
# entry and the AppStream metainfo validate, lintian finds no error and no warning beyond the ones
# kept below, and in a scratch root where the package is unpacked the program runs --version (it
# links its pump library at load time, so this proves the installed run path) and a small program
# built against the installed header connects through the simulator, the call trace and the
# library host with their default settings. Works from any directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev dpkg-dev fakeroot file gzip help2man lintian
          desktop-file-utils appstream)
BUILD="$ROOT/build-deb"

source "$ROOT/scripts/install.sh"
install_missing "${PACKAGES[@]}"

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

# The unpacked program, with no display and no library path of its own.
clean=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH)
"${clean[@]}" "$SCRATCH/root/usr/bin/kolvane-dll-test" --version

# A program written against the installed header and linked with the installed simulator.
libraries=("$SCRATCH"/root/usr/lib/*/kolvane-dll-test)
cc -std=c11 -Wall -Wextra -Werror -I"$SCRATCH/root/usr/include/kolvane-dll-test" "$ROOT/packaging/probe.c" \
   -L"${libraries[0]}" -lkolvane_dll -Wl,-rpath,"${libraries[0]}" -o "$SCRATCH/probe"
"${clean[@]}" "$SCRATCH/probe" 3
for face in trace host; do
    if [ -d "${libraries[0]}/$face" ]; then
        echo "Through the $face library:"
        (cd "$SCRATCH" && "${clean[@]}" LD_LIBRARY_PATH="${libraries[0]}/$face" "$SCRATCH/probe" 3)
    fi
done

dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB"
echo "Package: $DEB"
