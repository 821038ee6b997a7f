#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds the program in build/ and starts the window against
# the simulated pump system; with --host, through the library host. Works from any directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/install.sh"

install_groups program

# --host: the pump library in a process of its own, through the library host (see the README).
TARGETS=(kolvane-dll-test)
if [ "${1:-}" = "--host" ]; then
    TARGETS+=(kolvane_dll_host_client)
    export LD_LIBRARY_PATH="$ROOT/build/bin/host${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" --target "${TARGETS[@]}" -j2

# Without a display the program itself says so and how to run it.
exec "$ROOT/build/bin/kolvane-dll-test"
