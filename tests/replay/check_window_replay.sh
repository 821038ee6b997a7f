#!/usr/bin/env bash
# A session of the real window against the simulated pumps, recorded through the call trace, then
# replayed into the window: in strict mode with the same poll ticks, and in following mode with the
# window polling at another pace. Each replay must end with the window showing exactly what the
# recorded run showed (log, fields, state flags, bar, status bar), without a divergence. Then the
# recorded session's timeline: the field fault and the pressure trip in the lines a person needs.
#   check_window_replay.sh WINDOW_SESSION TRACE_FOLDER REPLAY_FOLDER KOLVANE_TRACE WORK_FOLDER
set -uo pipefail
session=$1 trace_dir=$2 replay_dir=$3 kolvane_trace=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Unit 0 with a high-pressure module whose line is stiff, so that a blocked outlet trips in a second.
printf 'start = ready\nunit.0.high_pressure = yes\nunit.0.compliance = 0.1\n' > "$work/sim.cfg"
export QT_QPA_PLATFORM=offscreen

LD_LIBRARY_PATH="$trace_dir" KOLVANE_TRACE_FILE="$work/session.jsonl" KOLVANE_SIM_CONFIG="$work/sim.cfg" \
    "$session" record "$work/recorded.state" 2> "$work/record.err" || { cat "$work/record.err"; echo "FAIL the recorded session"; exit 1; }
echo "recorded: $(grep -c . "$work/session.jsonl") calls, $(grep -c '^log ' "$work/recorded.state") log lines"

# Each replay runs through the call trace too, which counts the calls the window made.
for mode in strict following; do
    LD_LIBRARY_PATH="$trace_dir" KOLVANE_TRACE_TARGET="$replay_dir/libkolvane_dll.so" KOLVANE_TRACE_FILE="$work/$mode.jsonl" \
        KOLVANE_REPLAY_FILE="$work/session.jsonl" KOLVANE_REPLAY_MODE=$mode \
        "$session" $mode "$work/$mode.state" 2> "$work/$mode.err" || fail "the session replayed in $mode mode"
    if grep -q 'kolvane_dll replay' "$work/$mode.err"; then
        cat "$work/$mode.err"
        fail "$mode: the replay reported a divergence or the end of the recording"
    fi
    if diff "$work/recorded.state" "$work/$mode.state" > "$work/$mode.diff"; then
        echo "ok   $mode: the window ends as in the recorded run"
    else
        cat "$work/$mode.diff"
        fail "$mode: the window does not end as in the recorded run"
    fi
done
recorded_calls=$(grep -c . "$work/session.jsonl")
[[ $(grep -c . "$work/strict.jsonl") == "$recorded_calls" ]] || fail "strict: not the recorded number of calls"
following_calls=$(grep -c . "$work/following.jsonl")
[[ $following_calls != "$recorded_calls" ]] || fail "following: the window polled at the recorded pace"
echo "following: $following_calls calls where the recording made $recorded_calls"
grep -q '^log .*Error: Dosing unit is in fault state: clear the fault first$' "$work/recorded.state" ||
    fail "the recorded run's log lacks the refused dose"

# The timeline: these lines, in this order (each pattern matched after the previous one's line).
"$kolvane_trace" timeline "$work/session.jsonl" > "$work/timeline.txt" || fail "kolvane-trace timeline"
expected=(
    '#1  connection opened: KVL_OpenDevice\(mode=1, handle=→1\) = 0$'
    'unit 0: fault state: no$'
    'unit 0: KVL_DoseVolume\(unit=0, volume=0\.05, flow=5\) = 0$'
    'unit 0: dosing finished: yes → no$'
    ' … [0-9]+ ticks, [0-9]+ queries saw nothing new, until '
    'unit 0: dosing finished: no → yes$'
    'unit 0: KVL_WriteObjDicEntryInt\(unit=0, value=34321 \(0x8611\), size=2, index=0x2F01, subindex=0x00\) = 0$'
    'unit 0: fault state: no → yes$'
    'unit 0: KVL_DoseVolume\(unit=0, volume=0\.05, flow=5\) = -15 "Dosing unit is in fault state: clear the fault first"$'
    'unit 0: fault code: 0x8611$'
    'unit 0: KVL_ClearFault\(unit=0\) = 0$'
    'unit 0: fault state: yes → no$'
    'unit 0: KVL_WriteObjDicEntryInt\(unit=0, value=1 \(0x0001\), size=1, index=0x2F03, subindex=0x00\) = 0$'
    'unit 0: KVL_DoseVolume\(unit=0, volume=0\.2, flow=2\) = 0$'
    'unit 0: fault state: no → yes$'
    'unit 0: fault code: 0x8611 → 0xFF10$'
    'connection closed: KVL_CloseDevice\(\) = 0$'
)
line=0
for pattern in "${expected[@]}"; do
    found=$(tail -n +$((line + 1)) "$work/timeline.txt" | grep -n -m1 -E -- "$pattern" | cut -d: -f1)
    if [[ -z $found ]]; then
        fail "timeline: no line matching '$pattern' after line $line"
        continue
    fi
    line=$((line + found))
done
lines=$(wc -l < "$work/timeline.txt") calls=$(grep -c . "$work/session.jsonl")
(( lines * 5 < calls )) || fail "timeline: $lines lines for $calls calls; the quiet ticks are not collapsed"
(( failures == 0 )) || cat "$work/timeline.txt"
echo "timeline: $lines lines for $calls calls"

# --unit: another unit's events only (none here but those of no unit); --around: the call asked for,
# marked, with at most ten events either side.
"$kolvane_trace" timeline --unit 2 "$work/session.jsonl" > "$work/unit2.txt" || fail "timeline --unit 2"
grep -q 'unit 0' "$work/unit2.txt" && fail "timeline --unit 2 shows unit 0"
grep -q 'connection opened' "$work/unit2.txt" || fail "timeline --unit 2 lacks the connection"
seq=$(grep -m1 -E '^[0-9.]+  #[0-9]+  unit 0: fault code: 0x8611 → 0xFF10' "$work/timeline.txt" | sed -E 's/^[0-9.]+  #([0-9]+) .*/\1/')
"$kolvane_trace" timeline --around "$seq" "$work/session.jsonl" > "$work/around.txt" || fail "timeline --around $seq"
grep -q -E "^[0-9.]+ >#$seq  unit 0: fault code: 0x8611 → 0xFF10$" "$work/around.txt" || fail "timeline --around: no marked call #$seq"
(( $(wc -l < "$work/around.txt") <= 21 )) || fail "timeline --around: more than ten events either side"
until=$(sed -n -E 's/^([0-9.]+)  #[0-9]+  unit 0: KVL_ClearFault.*/\1/p' "$work/timeline.txt" | head -1)
"$kolvane_trace" timeline --to "$until" "$work/session.jsonl" > "$work/to.txt" || fail "timeline --to"
grep -q 'index=0x2F03' "$work/to.txt" && fail "timeline --to $until shows what came later"
grep -q 'fault code: 0x8611' "$work/to.txt" || fail "timeline --to $until lacks the first fault code"
"$kolvane_trace" timeline --from "$until" "$work/session.jsonl" > "$work/from.txt" || fail "timeline --from"
grep -q 'index=0x2F01' "$work/from.txt" && fail "timeline --from $until shows what came before"
grep -q 'fault code: 0x8611 → 0xFF10' "$work/from.txt" || fail "timeline --from $until lacks the pressure trip"

(( failures == 0 )) && echo "all good"
exit $((failures > 0))
