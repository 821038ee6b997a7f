#!/usr/bin/env bash
# Writes a JSON Lines trace of about MEGABYTES MiB to FILE: the poll tick's calls from two threads,
# one in ten with an error, as the call trace records them. For measuring kolvane-trace on long
# traces; such files are made when needed, never kept.
#   tests/trace/make_trace.sh MEGABYTES FILE
set -euo pipefail
megabytes=${1:?usage: make_trace.sh MEGABYTES FILE}
file=${2:?usage: make_trace.sh MEGABYTES FILE}
awk -v bytes=$((megabytes * 1024 * 1024)) 'BEGIN {
    split("KVL_GetSyringeLevelMax KVL_GetSyringeLevelIs KVL_GetCurrentIs KVL_IsValveSwitchedToOutput KVL_GetFlowRateIs KVL_IsDosingFinished KVL_GetPressureIs", fn, " ")
    written = 0
    for (seq = 1; written < bytes; ++seq) {
        f = fn[seq % 7 + 1]
        t = seq * 71.5
        line = sprintf("{\"seq\":%d,\"t\":%.3f,\"time\":\"2026-12-16T10:%02d:%02d.%06dZ\",\"pid\":4242,\"thread\":%d,\"fn\":\"%s\",\"in\":{\"handle\":1,\"unit\":%d},\"out\":{\"level\":%.15g}", \
                       seq, t, int(t / 60e6) % 60, int(t / 1e6) % 60, int(t) % 1000000, 4242 + seq % 2, f, seq % 3, seq / 7.0)
        if (seq % 10 == 0)
            line = line sprintf(",\"result\":-7,\"dur\":%.3f,\"error\":\"Dosing unit index out of range\"}", (seq % 97) / 10.0)
        else
            line = line sprintf(",\"result\":0,\"dur\":%.3f}", (seq % 89) / 10.0)
        print line
        written += length(line) + 1
    }
}' > "$file"
