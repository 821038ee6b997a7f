#!/usr/bin/env bash
# What the window and its tests need for 64-bit Windows and Debian packages only for Linux, cross-built
# here with mingw-w64 from Debian's own source packages:
#   Qt 6 (qt6-base, the version of the Qt this machine builds the Linux window with, whose moc, rcc
#       and uic serve the cross build): only Core, Gui, Widgets, Test, the windows and offscreen
#       platform plug-ins and the windowsvista style;
#   Google Benchmark (benchmark), for bench_tick.
# (GoogleTest's source comes with the googletest package and is built with the tests.)
#
# Each is kept in a cache folder outside the checkout, named after its version, the toolchain and
# its recipe here, so that a second run, and CI on the same machine, reuse it:
#   ${KVL_CACHE_DIR:-${XDG_CACHE_HOME:-~/.cache}/kolvane-dll-test}/<name>-<version>-<toolchain>-<recipe>
# Prints the folders, separated by ";", as its last line: the CMAKE_PREFIX_PATH of the Windows
# build. Called by windows.sh, which installs the packages it needs; works alone from any directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TRIPLET=x86_64-w64-mingw32
TOOLCHAIN="$ROOT/cmake/toolchain-$TRIPLET.cmake"
CACHE="${KVL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kolvane-dll-test}"

# What Qt leaves out, and what that costs a user (the README's Windows section says the same):
QT_FEATURES=(
    # Modules the window does not use.
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_vulkan=OFF
    # Tablet pens: Debian's source has no wintab.h. A pen works as a mouse.
    -DFEATURE_tabletevent=OFF
    # fontconfig, a Linux font service. (Qt's bundled FreeType stays: the offscreen plug-in of the
    # headless tests draws its text with it; the windows plug-in uses DirectWrite and GDI.)
    -DFEATURE_fontconfig=OFF
    # The Direct2D platform plug-in (an alternative to "windows"), and the DirectWrite font database,
    # which Qt 6.4 uses only when asked (-platform windows:fontengine=directwrite) and builds only
    # with Direct2D; the default font database still draws with DirectWrite. Image formats the
    # window never reads: JPEG, GIF and ICO files cannot be opened as images.
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
    # Markdown and OpenDocument in rich text, PDF writing: none of them in the window.
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_pdf=OFF
    # Nothing of the build machine's own libraries: Qt's bundled zlib, libpng, PCRE2, FreeType and
    # HarfBuzz.
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF -DFEATURE_icu=OFF
)
# OpenGL stays as Qt's dynamic default (opengl32.dll is loaded only when a window asks for it):
# the windows plug-in of 6.4 does not compile without it.
QT_OPTIONS=(-DINPUT_opengl=dynamic -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON
            -DCMAKE_BUILD_TYPE=Release "${QT_FEATURES[@]}")
BENCHMARK_OPTIONS=(-DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF
                   -DBENCHMARK_ENABLE_INSTALL=ON -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release)

compiler_version=$("$TRIPLET-g++-posix" -dumpversion)

# cached_folder <name> <version> <options...>: the cache folder of a build; a change to the options
# or the toolchain files names another folder, so that it is built anew.
cached_folder() {
    local name=$1 version=$2
    shift 2
    local recipe
    recipe=$(printf '%s\n' "$@" | cat - "$TOOLCHAIN" "$ROOT/cmake/mingw-w64-common.cmake" | sha256sum | cut -c1-10)
    echo "$CACHE/$name-${version//[^A-Za-z0-9.+-]/_}-$TRIPLET-gcc$compiler_version-$recipe"
}

# debian_source <package> <version> <folder>: unpacks Debian's source package of that version in
# the folder and prints the path of its tree. It comes through a private apt configuration, with
# the system's own archives as deb-src entries and lists of its own, so the system's sources stay as
# they are; apt checks what it fetches against the archive's signed index.
debian_source() {
    local package=$1 version=$2 folder=$3
    local apt="$folder/apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/archives/partial"
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
    done
    [ -f /etc/apt/sources.list ] && sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/system.list"
    local private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::Archives=$apt/archives"
                   -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
    echo "Fetching Debian's $package $version source" >&2
    apt-get "${private[@]}" -q update >&2
    (cd "$folder" && apt-get "${private[@]}" -q source "$package=$version" >&2)
    local tree
    tree=$(find "$folder" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)
    [ -n "$tree" ] && [ -f "$tree/CMakeLists.txt" ] || { echo "no $package source in $folder" >&2; exit 1; }
    echo "$tree"
}

# cross_build <name> <package> <version> <prefix> <options...>: builds the source package for
# Windows into the prefix, once. The finished tree moves into place in one step (both packages
# install relocatable CMake files), so that a run stopped half-way never leaves a cache that looks
# complete; a second caller waits for the first and then finds the cache filled.
cross_build() {
    local name=$1 package=$2 version=$3 prefix=$4
    shift 4
    [ -f "$prefix/.complete" ] && { echo "$name for Windows from the cache: $prefix" >&2; return 0; }
    mkdir -p "$CACHE"
    (
        flock 9
        [ -f "$prefix/.complete" ] && exit 0
        local work="$prefix.work" started fetched configured built
        rm -rf "$work" "$prefix.partial"
        mkdir -p "$work"
        started=$(date +%s)
        local tree
        tree=$(debian_source "$package" "$version" "$work")
        fetched=$(date +%s)
        cmake -S "$tree" -B "$work/build" -G Ninja --toolchain "$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix.partial" "$@" \
            >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; exit 1; }
        configured=$(date +%s)
        cmake --build "$work/build" -j"$(nproc)" >&2
        built=$(date +%s)
        cmake --install "$work/build" >/dev/null
        touch "$prefix.partial/.complete"
        mv "$prefix.partial" "$prefix"
        rm -rf "$work"
        echo "$name for Windows built in $((built - started)) s (source $((fetched - started)) s," \
             "configure $((configured - fetched)) s, build $((built - configured)) s): $(du -sh "$prefix" | cut -f1) in $prefix" >&2
    ) 9>"$prefix.lock"
}

qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
QT=$(cached_folder qt "$qt_version" "${QT_OPTIONS[@]}")
cross_build Qt qt6-base "$qt_version" "$QT" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" "${QT_OPTIONS[@]}"

benchmark_version=$(dpkg-query -W -f='${source:Version}' libbenchmark-dev)
BENCHMARK=$(cached_folder benchmark "$benchmark_version" "${BENCHMARK_OPTIONS[@]}")
# Its version comes from git, which Debian's source replaces by this setting (as debian/rules does).
cross_build "Google Benchmark" benchmark "$benchmark_version" "$BENCHMARK" "${BENCHMARK_OPTIONS[@]}" \
    -DGIT_VERSION="${benchmark_version%%-*}"

echo "$QT;$BENCHMARK"
