# Sourced by every script that installs what it needs: the Debian packages of every script in one
# list, grouped by what they are for, and the installer. A script names the groups it needs:
#   install_groups program tests
KVL_PACKAGE_GROUPS=(program tests package windows)
declare -A KVL_PACKAGES=(
    # The program and its tests as build/ configures them, and the window's font; the SiLA server,
    # which the build configures too: gRPC, protobuf, OpenSSL, Avahi.
    [program]="cmake ninja-build g++ qt6-base-dev libgl-dev fonts-wine libgtest-dev libbenchmark-dev pkg-config libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc libssl-dev openssl libavahi-client-dev"
    # What the full test run needs beyond that: clang (fuzz targets), the Python package's tests,
    # man --warnings on the manual pages, the SiLA server's Python client and the daemons its
    # discovery test starts.
    [tests]="clang python3 python3-pytest python3-pip man-db python3-grpcio python3-protobuf avahi-daemon avahi-utils dbus"
    # The Debian package and its checks (package.sh builds without the tests), the SiLA server's
    # build packages among them.
    [package]="cmake ninja-build g++ qt6-base-dev libgl-dev dpkg-dev fakeroot file gzip lintian desktop-file-utils appstream python3 pkg-config libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc libssl-dev libavahi-client-dev"
    # The Windows builds: the cross compilers and wine; Qt's, GoogleTest's and Google Benchmark's
    # sources and the host's Qt tools for the cross build; the virtual display, the clicks on the
    # real window and its picture; the zip and the MSI.
    [windows]="cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64 fonts-wine fonts-dejavu-core dpkg-dev qt6-base-dev googletest libbenchmark-dev xvfb xauth xdotool imagemagick zip wixl"
)

# Installs the packages of the named groups that are not installed yet.
install_groups() {
    local packages=() list group
    for group in "$@"; do
        if [ -z "${KVL_PACKAGES[$group]+set}" ]; then
            echo "install.sh: no package group '$group' (groups: ${KVL_PACKAGE_GROUPS[*]})" >&2
            exit 2
        fi
        read -ra list <<<"${KVL_PACKAGES[$group]}"
        packages+=("${list[@]}")
    done
    install_missing "${packages[@]}"
}

# Installs the Debian packages that are not installed yet; a ready machine installs nothing.
install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
