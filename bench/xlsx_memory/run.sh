#!/bin/bash
# Peak resident memory and time of the .xlsx converter on the inputs of make_inputs.py, measured from
# outside with /usr/bin/time -v, beside the size of the text it returns.
#   bench/xlsx_memory/run.sh BUILD INPUTS
# BUILD is a build folder configured with -DLUMADEX_BUILD_BENCH=ON, holding lumadex-cli and office_extract;
# INPUTS the folder make_inputs.py wrote.
#   cli: lumadex-cli extract FILE, the whole extraction path. A workbook the converter refuses goes on to
#        the office application, whose own memory /usr/bin/time also counts (the largest process).
#   converter: office_extract xlsx FILE, the converter alone (a refusal ends with status 1).
set -u
build=${1:?build folder}
inputs=${2:?inputs folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

measure() {  # label file command...
    local label=$1 file=$2
    shift 2
    local log
    log=$(mktemp)
    local size
    size=$(/usr/bin/time -v "$@" 2>"$log" | wc -c)
    local peak_kb secs status
    peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
    secs=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
    status=$(sed -n 's/.*Exit status: //p' "$log")
    printf '%-22s %-9s %12s %8s %10s %8s %s\n' "$(basename "$file")" "$label" "$size" "$((size / 1048576))" \
        "$((peak_kb / 1024))" "$secs" "$status"
    rm -f "$log"
}

printf '%-22s %-9s %12s %8s %10s %8s %s\n' file program text_bytes text_MB peak_MB secs status
for f in "$inputs"/*.xlsx; do
    measure converter "$f" "$build/bench/converters_office/office_extract" xlsx "$f"
    measure cli "$f" "$build/Lumadex/lumadex-cli" --home "$home" extract "$f"
done
