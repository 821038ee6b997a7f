#!/usr/bin/env bash
# Like run.sh, but every call the window makes to the pump library is recorded by the call trace
# (build/bin/trace/libkolvane_dll.so, found first through LD_LIBRARY_PATH) on its way to the
# simulated pump system. When the window closes, prints where the trace is and its summary.
# KOLVANE_TRACE_FILE, KOLVANE_TRACE_FORMAT (jsonl or text) and KOLVANE_TRACE_TARGET are passed on;
# the file defaults to kolvane-trace-<UTC time>.jsonl (or .txt) in the current folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-wine libgtest-dev libbenchmark-dev)

source "$ROOT/scripts/install.sh"

install_missing "${PACKAGES[@]}"

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" --target kolvane-dll-test kolvane_dll kolvane_dll_trace kolvane-trace -j2

format="${KOLVANE_TRACE_FORMAT:-jsonl}"
extension=jsonl
[ "$format" = text ] && extension=txt
export KOLVANE_TRACE_FILE="${KOLVANE_TRACE_FILE:-$PWD/kolvane-trace-$(date -u +%Y%m%dT%H%M%SZ).$extension}"

status=0
LD_LIBRARY_PATH="$ROOT/build/bin/trace${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$ROOT/build/bin/kolvane-dll-test" "$@" || status=$?

echo "Call trace: $KOLVANE_TRACE_FILE"
if [ "$format" = jsonl ] && [ -s "$KOLVANE_TRACE_FILE" ]; then
    "$ROOT/build/bin/kolvane-trace" summary "$KOLVANE_TRACE_FILE" || true
fi
exit "$status"
