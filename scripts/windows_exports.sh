#!/usr/bin/env bash
# Checks a 32-bit Windows build of the pump library (simulator, call trace or host client): the DLL
# exports exactly the header's functions (those of the function table), under their plain names,
# and each function removes from the stack as many argument bytes as its declaration passes
# (__stdcall: 4 per argument slot, 8 for a double by value). The bytes are read from the DLL's code, the "ret $N" that ends each exported
# function, and from the decorated names of the import library a caller links.
# Usage: windows_exports.sh <objdump> <nm> <kolvane_dll.h> <kolvane_dll.dll> <import library>
# Prints one line per function; exits non-zero on the first difference found (after all lines).
set -euo pipefail

OBJDUMP=$1 NM=$2 HEADER=$3 DLL=$4 IMPLIB=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

# name bytes arguments slots, from the declarations in the header.
declared=$(tr '\n' ' ' <"$HEADER" | grep -o 'KVL_API KVL_[A-Za-z0-9_]*([^)]*)' | awk '
    {
        sub(/^KVL_API /, "")
        name = $0; sub(/\(.*/, "", name)
        params = $0; sub(/^[^(]*\(/, "", params); sub(/\)$/, "", params)
        n = split(params, p, ",")
        bytes = 0
        for (i = 1; i <= n; ++i) {
            gsub(/^ +| +$/, "", p[i])
            type = p[i]; sub(/[ ]*[A-Za-z0-9_]+$/, "", type)
            bytes += (type == "double") ? 8 : 4
        }
        print name, bytes, n, bytes / 4
    }' | sort)
# The header declares exactly the function table's functions (the table sits beside it).
tabled=$(grep -o 'KVL_FUNCTION(KVL_[A-Za-z0-9_]*' "$(dirname "$HEADER")/kolvane_dll_functions.h" | sed 's/^KVL_FUNCTION(//' | sort)
[ -n "$tabled" ] && [ "$(cut -d' ' -f1 <<<"$declared" | sort)" = "$tabled" ] ||
    fail "the header's functions differ from the table's"
count=$(wc -l <<<"$tabled")

headers=$("$OBJDUMP" -p "$DLL")
[ "$(sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p' <<<"$headers")" = 010b ] || fail "$DLL is not a 32-bit PE image"
base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)$/\1/p' <<<"$headers")

# name address, from the export table: the name table's index is the address table's index.
exports=$(awk '
    /^Export Address Table -- Ordinal Base/ { table = "address"; next }
    /^\[Ordinal\/Name Pointer\] Table/       { table = "name"; next }
    /^$/                                     { table = "" }
    table == "address" && /Export RVA/ {
        idx = $2; sub(/\]/, "", idx); rva[idx + 0] = $(NF - 2)
    }
    table == "name" && /^\t\[/ {
        line = $0; sub(/^\t\[ */, "", line); idx = line; sub(/\].*/, "", idx)
        name = line; sub(/^[0-9]*\] /, "", name)
        names[idx + 0] = name
    }
    END {
        for (i in names)
            print names[i], rva[i]
    }' <<<"$headers" | sort | while read -r name rva; do printf '%s %x\n' "$name" $((0x$base + 0x$rva)); done)

exported_names=$(cut -d' ' -f1 <<<"$exports")
declared_names=$(cut -d' ' -f1 <<<"$declared")
if [ "$exported_names" != "$declared_names" ]; then
    diff <(echo "$declared_names") <(echo "$exported_names") >&2 || true
    fail "$DLL: exported names differ from the header's functions (< header, > DLL)"
fi

# address label ret-operands..., from the disassembly: every return in each function's main body.
returns=$("$OBJDUMP" -d --no-show-raw-insn "$DLL" | awk '
    /^[0-9a-f]+ <.*>:$/ {
        if (current != "") print current, label, rets
        current = $1; sub(/^0+/, "", current); label = $2; gsub(/[<>:]/, "", label); rets = ""
        next
    }
    /\tret/ { op = $NF; if (op == "ret") op = "$0x0"; rets = rets " " op }
    END { if (current != "") print current, label, rets }')

implib_names=$("$NM" "$IMPLIB" | sed -n 's/^[0-9a-f]* T _\(KVL_[A-Za-z0-9_]*@[0-9]*\)$/\1/p')

bad=0
while read -r name bytes arguments slots; do
    address=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$exports")
    read -r label rets < <(awk -v a="$address" '$1 == a { $1 = ""; print }' <<<"$returns")
    removed=""
    for op in $rets; do
        value=$((${op#\$}))
        if [ -n "$removed" ] && [ "$value" -ne "$removed" ]; then removed="mixed"; break; fi
        removed=$value
    done
    decorated=$(grep -x "$name@[0-9]*" <<<"$implib_names" || true)
    verdict=ok
    if [ "$label" != "_$name@$bytes" ] || [ "$removed" != "$bytes" ] || [ "$decorated" != "$name@$bytes" ]; then
        verdict=WRONG
        bad=1
    fi
    printf '%-32s %d arguments, %d slots = %2d bytes; code at 0x%s (%s) returns with ret $%s; import library %s: %s\n' \
        "$name" "$arguments" "$slots" "$bytes" "$address" "${label:-no symbol}" "${removed:-none}" "_${decorated:-missing}" "$verdict"
done <<<"$declared"

[ "$bad" -eq 0 ] || fail "$DLL: argument bytes differ from the header (lines marked WRONG)"
echo "$DLL: exactly the $count functions, plain names, argument bytes as declared"
