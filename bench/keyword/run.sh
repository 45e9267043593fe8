#!/bin/bash
# The search modes' cost, measured from outside on the shared bench corpus (never committed): a cached
# re-search with every mode off against the same search with every mode on (several keywords, case,
# width and traditional folding), for an English and a Chinese keyword; seven rounds, the two commands
# alternating within each round, medians of wall time.
# usage: bench/keyword/run.sh BUILD_DIR CORPUS   (lumadex-cli built in BUILD_DIR; CORPUS made by
#        ../shared/bench/gen_corpus.py)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR CORPUS}" && pwd)
CORPUS=$(cd "${2:?usage: run.sh BUILD_DIR CORPUS}" && pwd)
CLI=$BUILD/Lumadex/lumadex-cli
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-keyword}
T='.doc;.docx;.xls;.xlsx;.ppt;.pptx;.pdf;.txt;.md;'
mkdir -p "$W"

source "$(dirname "$0")/../timing.sh"

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
H=$W/home
if [ ! -d "$H/.temp" ]; then
  "$CLI" --home "$H" index --types "$T" "$CORPUS" 2>&1 >/dev/null | tail -1
fi
echo "== cache: $(ls "$H/.temp" | wc -l) entries, $(du -sh "$H/.temp" | cut -f1)"
for keyword in quasarbloom 预算; do
  off="$CLI --home $H search --keyword $keyword --types '$T' $CORPUS"
  on="$off --multi --ignore-case --fold-width --fold-chinese"
  bash -c "$off" > /dev/null 2>&1  # warm the page cache and the memo
  : > "$W/t-off"; : > "$W/t-on"
  for round in 1 2 3 4 5 6 7; do
    seconds "$off" >> "$W/t-off"
    seconds "$on" >> "$W/t-on"
  done
  a=$(median < "$W/t-off"); b=$(median < "$W/t-on")
  echo "$keyword: modes off ${a}s; all modes on ${b}s; ratio $(echo "scale=3; $b / $a" | bc)"
  echo "  off: $(bash -c "$off" 2>&1 >/dev/null | tail -1)"
  echo "  on:  $(bash -c "$on" 2>&1 >/dev/null | tail -1)"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
