#!/bin/bash
# CPU time (user+sys, best of N runs) of the office converters against the xlsx2csv and docx2txt
# tools on the inputs of make_inputs.py, with the ratio. CPU time rather than wall time, so that the
# figures hold on a loaded machine.
#   bench/converters_office/compare.sh BUILD_DIR INPUT_DIR [RUNS]
set -euo pipefail
build=$1
inputs=$2
runs=${3:-5}
runner="$build/bench/converters_office/office_extract"

best() {  # best CPU seconds of a command over $runs runs
    local min="" out
    out=$(mktemp)
    for _ in $(seq "$runs"); do
        local t
        /usr/bin/time -o "$out" -f "%U %S" "$@" >/dev/null 2>&1
        t=$(awk '{print $1 + $2}' "$out")
        if [ -z "$min" ] || awk -v a="$t" -v b="$min" 'BEGIN{exit !(a < b)}'; then min=$t; fi
    done
    rm -f "$out"
    echo "$min"
}

printf "%-16s %10s %10s %8s\n" file ours tool ratio
for f in big.xlsx medium.xlsx medium-lo.xlsx; do
    ours=$(best "$runner" xlsx "$inputs/$f")
    tool=$(best xlsx2csv -a "$inputs/$f")
    printf "%-16s %10s %10s %8s\n" "$f" "$ours" "$tool" "$(awk -v a="$ours" -v b="$tool" 'BEGIN{printf "%.1f", b / (a > 0 ? a : 0.005)}')"
done
for f in medium.docx big.docx; do
    [ -f "$inputs/$f" ] || continue
    ours=$(best "$runner" docx "$inputs/$f")
    tool=$(best sh -c "docx2txt < '$inputs/$f'")
    printf "%-16s %10s %10s %8s\n" "$f" "$ours" "$tool" "$(awk -v a="$ours" -v b="$tool" 'BEGIN{printf "%.1f", b / (a > 0 ? a : 0.005)}')"
done
