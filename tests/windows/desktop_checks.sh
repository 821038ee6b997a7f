#!/usr/bin/env bash
# The window on a Windows desktop under wine64, on the virtual display that windows.sh starts
# (xvfb-run): the window's desktop test with the windows platform plug-in; the real program from
# the folder a Windows user takes, connected by a click through the call trace and polling five
# times a second, with a picture of it; and the start to the first paint of the window against a
# window of one label. Needs DISPLAY, the wine settings of windows.sh and these arguments:
#   desktop_checks.sh <build-win64 folder> <wine64> <wineserver>
set -euo pipefail

W64=$(cd "$1" && pwd)
WINE=$2
WINESERVER=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { printf '\n==== %s\n' "$*"; }
trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT

step "wine64 on a virtual display: the window on the Windows desktop"
ctest --test-dir "$W64" --output-on-failure -R '^test_windows_desktop$'

step "wine64 on a virtual display: the real program, connected by a click, through the call trace"
# A copy of the folder a Windows user takes, so that the trace stays out of it. The program in its
# trace\ loads the call trace beside it, and the trace the simulator in the folder above.
RUN="$W64/window-run"
rm -rf "$RUN"
cp -r "$W64/dist" "$RUN"
TRACE="$RUN/trace/poll.jsonl"
(cd "$RUN/trace" && KOLVANE_TRACE_FILE=poll.jsonl timeout 300 "$WINE" kolvane-dll-test.exe >"$RUN/program.log" 2>&1) &
program=$!

window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Kolvane DLL Test$' | head -1) ||
    { cat "$RUN/program.log"; fail "the window did not open within two minutes"; }
read -r width height < <(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p; s/^HEIGHT=//p' | paste -sd ' ')
echo "window $window: client area ${width} x ${height}"
[ "$width" = 776 ] && [ "$height" = 665 ] || fail "the window's client area is ${width} x ${height}, not 776 x 665"

# Connect: a click in the middle of its button (621, 427, 71 x 70 in the layout).
xdotool mousemove --window "$window" 656 462 click 1
# The poll's first call of each tick that nothing else makes; the trace's "t" is in microseconds.
tick_times() { sed -n -E 's/^\{"seq":[0-9]+,"t":([0-9.]+),.*"fn":"KVL_GetCurrentIs".*/\1/p' "$TRACE" 2>/dev/null; }
for _ in $(seq 1 300); do
    [ "$(tick_times | wc -l)" -ge 16 ] && break
    sleep 0.1
done
[ "$(tick_times | wc -l)" -ge 16 ] || { cat "$RUN/program.log"; fail "no three seconds of polling in $TRACE after the click on Connect"; }
import -window "$window" "$W64/window-under-wine.png"
head -1 "$TRACE" | grep -q '"fn":"KVL_OpenDevice",.*"result":0,' || fail "the trace does not begin with a successful KVL_OpenDevice"
rate=$(tick_times | awk 'NR == 1 { first = $1 } { last = $1; n = NR } END { printf "%.2f", (n - 1) * 1e6 / (last - first) }')
echo "polls: $(tick_times | wc -l) ticks at $rate a second; picture in $W64/window-under-wine.png"
awk -v r="$rate" 'BEGIN { exit !(r >= 4.5 && r <= 5.25) }' || fail "the window polls $rate times a second, not five"

# Closing the window closes the device.
xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 1 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program" 2>/dev/null && fail "the window did not close on Alt+F4"
wait "$program" || fail "the program ended with status $?: $(cat "$RUN/program.log")"
tail -1 "$TRACE" | grep -q '"fn":"KVL_CloseDevice",.*"result":0,' || fail "closing the window did not close the device"
echo "Alt+F4 closed the window, and the trace ends with KVL_CloseDevice"

step "wine64 on a virtual display: the start to the first paint"
# first_paint <program>: milliseconds from the start of the program under wine to its first paint.
first_paint() {
    local start painted
    start=$(date +%s%6N)
    painted=$(cd "$W64/bin" && timeout 120 "$WINE" "$1" | tr -d '\r' | sed -n 's/^first paint at //p')
    [ -n "$painted" ] || fail "$1 did not paint"
    echo $(((painted - start) / 1000))
}
first_paint bench_first_paint_label.exe >/dev/null   # wine's own start, once, out of the figures
window_ms=() label_ms=()
for _ in 1 2 3 4 5; do
    window_ms+=("$(first_paint bench_first_paint.exe)")
    label_ms+=("$(first_paint bench_first_paint_label.exe)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
printf 'start to first paint under wine (median of 5): the window %s ms, a window of one label %s ms\n' \
    "$(median "${window_ms[@]}")" "$(median "${label_ms[@]}")"
printf '  the window: %s ms; one label: %s ms\n' "${window_ms[*]}" "${label_ms[*]}"
