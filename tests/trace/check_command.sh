#!/usr/bin/env bash
# kolvane-trace on what a careless user gives it: an output that cannot be written, the trace as its
# own output, a text-format trace, lines that are not call records, a trace through a pipe, and a
# trace too long to hold in memory (skipped under the sanitizers, which reserve far more address
# space than the limit).
#   check_command.sh KOLVANE_TRACE SAMPLE.jsonl WORK_FOLDER SANITIZED(0|1)
set -uo pipefail
trace=$1 sample=$2 work=$3 sanitized=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
failures=0

# Whether the file's whole text matches the regex ("" matches an empty file only).
matches() {
    if [[ -z $1 ]]; then [[ ! -s $2 ]]; else grep -Pzq -- "$1" "$2"; fi
}

# check NAME EXPECTED_STATUS STDERR_REGEX STDOUT_REGEX -- COMMAND...
check() {
    local name=$1 status=$2 err=$3 out=$4
    shift 5
    "$@" > "$work/out" 2> "$work/err"
    local got=$?
    if [[ $got != "$status" ]] || ! matches "$err" "$work/err" || ! matches "$out" "$work/out"; then
        echo "FAIL $name: status $got (expected $status)"
        echo "--- stderr:"; cat "$work/err"; echo "--- stdout:"; head -c 2000 "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# An output that cannot be written is a failure, not a success.
check "summary to a full disk" 2 '^kolvane-trace: cannot write the summary: No space left on device\n$' '' -- \
    bash -c '"$0" summary "$1" > /dev/full' "$trace" "$sample"
check "chrome to a full disk" 2 '^kolvane-trace: cannot write the output \(No space left on device\): /dev/full\n$' '' -- \
    "$trace" chrome "$sample" /dev/full

# The trace as its own output is refused before anything is written, however the output names it:
# the same path, another spelling of it, a symbolic link, a hard link.
cp "$sample" "$work/same.jsonl"
ln -sf same.jsonl "$work/symbolic.jsonl"
ln -f "$work/same.jsonl" "$work/hard.jsonl"
for output in "$work/same.jsonl" "$work/./same.jsonl" "$work/../$(basename "$work")/same.jsonl" \
              "$work/symbolic.jsonl" "$work/hard.jsonl"; do
    check "chrome onto its own trace as $output" 2 '^kolvane-trace: the output is the trace itself \(name another file\): [^\n]*\.jsonl\n$' '' -- \
        "$trace" chrome "$work/same.jsonl" "$output"
    cmp -s "$sample" "$work/same.jsonl" || { echo "FAIL the trace was changed"; failures=$((failures + 1)); }
done
check "chrome same.jsonl ./same.jsonl" 2 '^kolvane-trace: the output is the trace itself \(name another file\): \./same\.jsonl\n$' '' -- \
    bash -c 'cd "$1" && exec "$0" chrome same.jsonl ./same.jsonl' "$trace" "$work"
cmp -s "$sample" "$work/same.jsonl" || { echo "FAIL the trace was changed"; failures=$((failures + 1)); }
check "a trace that cannot be read" 2 '^kolvane-trace: cannot read the trace \(No such file or directory\): [^\n]*/none\.jsonl\n$' '' -- \
    "$trace" summary "$work/none.jsonl"

# A text-format trace: one line that says what to do, also when it begins with empty lines.
printf '0.000908 #2 [17884] KVL_DoseVolume(handle=1, unit=0, volume=&0.5\xe2\x86\x920.5) = 0  (2.756 \xc2\xb5s)\n' > "$work/text.txt"
{ printf '\n\r\n'; cat "$work/text.txt" "$work/text.txt"; } > "$work/text-late.txt"
for text in text.txt text-late.txt; do
    for command in "summary $work/$text" "chrome $work/$text $work/text.trace.json"; do
        check "a text-format trace ($command)" 2 "^kolvane-trace: a text-format trace; summary, chrome and timeline read JSON Lines: record with KOLVANE_TRACE_FORMAT=jsonl \\(the default when it is unset\\): [^\\n]*/$text\\n\$" '' -- \
            "$trace" $command
    done
done

# A file that is no trace at all: one line that says so, for every command, and no output made.
: > "$work/empty.jsonl"
printf '\n\n' > "$work/blank.jsonl"
printf 'time;level;flow\n0.2;10.000000;0.000000\n0.4;9.990000;5.000000\n' > "$work/levels.csv"
check "summary of an empty file" 2 '^kolvane-trace: not a call trace \(it is empty\): .*/empty.jsonl\n$' '' -- \
    "$trace" summary "$work/empty.jsonl"
check "timeline of empty lines" 2 '^kolvane-trace: not a call trace \(it is empty\): .*/blank.jsonl\n$' '' -- \
    "$trace" timeline "$work/blank.jsonl"
for command in summary timeline; do
    check "$command of a table" 2 '^kolvane-trace: not a call trace \(no line is a call record; line 1: [^\n]*\): .*/levels.csv\n$' '' -- \
        "$trace" $command "$work/levels.csv"
done
check "chrome of a table" 2 '^kolvane-trace: not a call trace \(no line is a call record; line 1: [^\n]*\): .*/levels.csv\n$' '' -- \
    "$trace" chrome "$work/levels.csv" "$work/levels.trace.json"
[[ ! -e $work/levels.trace.json ]] || { echo "FAIL chrome made an output from a table"; failures=$((failures + 1)); }

# The timeline's options: a value that is not a number, and a call that is not in the trace.
check "timeline with a bad option" 2 '^usage: kolvane-trace' '' -- "$trace" timeline --unit one "$sample"
check "timeline around a call that is not there" 2 '^kolvane-trace: no call #99 in .*sample.jsonl\n$' '' -- \
    "$trace" timeline --around 99 "$sample"

# Lines that are not call records: the first three and their count, then the summary, status 1.
{ echo 'not json 1'; cat "$sample"; echo '{"seq":1}'; echo 'not json 2'; echo '[1]'; echo 'not json 3'; } > "$work/bad.jsonl"
check "five bad lines" 1 '^line 1: [^\n]*: [^\n]*bad.jsonl\nline [0-9]+: [^\n]*bad.jsonl\nline [0-9]+: [^\n]*bad.jsonl\n5 line\(s\) were not call records: [^\n]*bad.jsonl\n$' \
    '^3 calls from 2 thread\(s\).*\n5 line\(s\) were not call records\n' -- "$trace" summary "$work/bad.jsonl"

# A trace through a pipe, which cannot be read twice: the same calls as from the file, and the
# lines counted from the first, empty ones included.
check "summary through a pipe" 1 '^line 2: [^\n]*\n1 line\(s\) were not call records: [^\n]*\n$' \
    '^3 calls from 2 thread\(s\)' -- bash -c '"$0" summary <(echo; echo "not json"; cat "$1")' "$trace" "$sample"
check "chrome through a pipe" 0 '' '3 calls written to' -- \
    bash -c '"$0" chrome <(cat "$1") "$2"' "$trace" "$sample" "$work/pipe.trace.json"

# A trace read one line at a time: 64 MiB in 64 MiB of address space and data.
if [[ $sanitized == 0 ]]; then
    "$here/make_trace.sh" 64 "$work/long.jsonl"
    check "a long trace in little memory" 0 '' '^[0-9]+ calls from 2 thread\(s\)' -- \
        bash -c 'ulimit -v 65536 && exec "$0" summary "$1"' "$trace" "$work/long.jsonl"
    check "a long timeline in little memory" 0 '' '^0\.000215  #3  unit 0: valve: to the input\n' -- \
        bash -c 'ulimit -v 65536 && exec "$0" timeline --to 1 "$1"' "$trace" "$work/long.jsonl"
    rm -f "$work/long.jsonl"
fi
exit $((failures > 0))
