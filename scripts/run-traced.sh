#!/usr/bin/env bash
# Like run.sh, but every call the window makes to the pump library is recorded by the call trace
# (build/bin/trace/libkolvane_dll.so, found first through LD_LIBRARY_PATH) on its way to the
# simulated pump system. When the window closes, prints where the trace is and its summary.
# KOLVANE_TRACE_FILE, KOLVANE_TRACE_FORMAT (jsonl or text) and KOLVANE_TRACE_TARGET are passed on;
# the file defaults to kolvane-trace-<UTC time>-<process id>.jsonl (or .txt) in the current folder,
# named when the program starts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/install.sh"

install_groups program

cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" --target kolvane-dll-test kolvane_dll kolvane_dll_trace kolvane-trace -j2

format="${KOLVANE_TRACE_FORMAT:-jsonl}"
extension=jsonl
[ "$format" = text ] && extension=txt

# The trace is named as the program starts, not before the build: by a shell that then becomes the
# program (exec keeps its process id), with the time of that moment and the program's process id,
# as the call trace names its own files. The shell tells the name through a scratch file.
named="$(mktemp)"
trap 'rm -f "$named"' EXIT
status=0
LD_LIBRARY_PATH="$ROOT/build/bin/trace${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" bash -c '
    : "${KOLVANE_TRACE_FILE:=$PWD/kolvane-trace-$(date -u +%Y%m%dT%H%M%SZ)-$$.$1}"
    export KOLVANE_TRACE_FILE
    printf "%s\n" "$KOLVANE_TRACE_FILE" >"$2"
    shift 2
    exec "$@"' run-traced "$extension" "$named" "$ROOT/build/bin/kolvane-dll-test" "$@" || status=$?
trace="$(cat "$named")"

echo "Call trace: $trace"
if [ "$format" = jsonl ] && [ -s "$trace" ]; then
    "$ROOT/build/bin/kolvane-trace" summary "$trace" || true
fi
exit "$status"
