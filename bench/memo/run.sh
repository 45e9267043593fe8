#!/bin/bash
# The digest memo's figures, measured from outside on the shared bench corpus (never committed):
#   1. cached re-search of the corpus with the memo, without it (removed before each run: every file is
#      hashed, as before the memo), and md5sum over the same files plus grep -rlF over the cache entries;
#      five rounds, the three commands alternating within each round, medians of wall time;
#   2. 30 000 distinct files (ten copies of 3000 of the corpus's text files, each with bytes of its own
#      appended) and 3000 of them: cached re-search and index-run times with the memo, and the peak
#      memory (/usr/bin/time -v);
#   3. the keyword test over the cache entries (bench_keyword, Google Benchmark).
# usage: bench/memo/run.sh BUILD_DIR CORPUS   (BUILD_DIR configured with -DLUMADEX_BUILD_BENCH=ON, targets
#        lumadex-cli and bench_keyword built; CORPUS made by ../shared/bench/gen_corpus.py)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR CORPUS}" && pwd)
CORPUS=$(cd "${2:?usage: run.sh BUILD_DIR CORPUS}" && pwd)
CLI=$BUILD/Lumadex/lumadex-cli
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-memo}
T='.doc;.docx;.xls;.xlsx;.ppt;.pptx;.pdf;.txt;.md;'
mkdir -p "$W"

source "$(dirname "$0")/../timing.sh"

echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== cached re-search of $CORPUS"
HOME1=$W/home
if [ ! -d "$HOME1/.temp" ]; then
  "$CLI" --home "$HOME1" search --keyword quasarbloom --types "$T" "$CORPUS" 2>&1 >/dev/null | tail -1
fi
find "$CORPUS" -type f \( -name '*.doc' -o -name '*.docx' -o -name '*.xls' -o -name '*.xlsx' -o -name '*.ppt' \
  -o -name '*.pptx' -o -name '*.pdf' -o -name '*.txt' -o -name '*.md' \) -print0 > "$W/files0"
memo="$CLI --home $HOME1 search --keyword quasarbloom --types '$T' $CORPUS"
bare="rm -f $HOME1/digestmemo.db*; $memo"
ref="xargs -0 md5sum < $W/files0; grep -rlF quasarbloom $HOME1/.temp"
bash -c "$memo" > /dev/null 2>&1  # warm, and a memo for the first round
: > "$W/t-memo"; : > "$W/t-bare"; : > "$W/t-ref"
for round in 1 2 3 4 5; do
  seconds "$ref" >> "$W/t-ref"
  seconds "$bare" >> "$W/t-bare"
  bash -c "$memo" > /dev/null 2>&1  # the bare run left a memo of its own; take the next from it
  seconds "$memo" >> "$W/t-memo"
done
m=$(median < "$W/t-memo"); b=$(median < "$W/t-bare"); r=$(median < "$W/t-ref")
echo "with memo ${m}s; memo removed ${b}s; md5sum+grep ${r}s; ratio memo/reference $(echo "scale=3; $m / $r" | bc)"
bash -c "$memo" 2>&1 >/dev/null | tail -1

echo "== 30 000 distinct files"
BIG=$W/big
if [ ! -d "$BIG/copy9" ]; then
  rm -rf "$BIG"
  mkdir -p "$BIG"
  for i in 0 1 2 3 4 5 6 7 8 9; do
    mkdir -p "$BIG/copy$i"
    # Text files only: one byte changed in a document container would make it unreadable.
    /usr/bin/python3 - "$CORPUS" "$BIG/copy$i" "$i" <<'EOF'
import os, sys
src, dst, n = sys.argv[1], sys.argv[2], sys.argv[3]
count = 0
while count < 3000:
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if count >= 3000 or not name.endswith(('.txt', '.md')):
                continue
            data = open(os.path.join(root, name), 'rb').read()
            out = os.path.join(dst, 'f%05d.txt' % count)
            # A tail of its own per copy and per round through the corpus: every file distinct.
            open(out, 'wb').write(data + ('\n%s-%d' % (n, count)).encode())
            count += 1
EOF
  done
fi
for size in 3000 30000; do
  if [ "$size" = 3000 ]; then dirs="$BIG/copy0"; else dirs=$(echo "$BIG"/copy*); fi
  H=$W/home-$size
  [ -d "$H/.temp" ] || "$CLI" --home "$H" index --types '.txt;' $dirs 2>&1 | tail -1
  sleep 3  # past the memo's 2 s window for the files just written
  "$CLI" --home "$H" search --keyword quasarbloom --types '.txt;' $dirs > /dev/null 2>&1
  : > "$W/t-$size"
  for round in 1 2 3 4 5; do
    seconds "$CLI --home $H search --keyword quasarbloom --types '.txt;' $dirs" >> "$W/t-$size"
  done
  /usr/bin/time -v "$CLI" --home "$H" search --keyword quasarbloom --types '.txt;' $dirs > /dev/null \
    2> "$W/time-$size.txt"
  echo "$size files, search: median $(median < "$W/t-$size")s, $(grep -E 'memo=' "$W/time-$size.txt" | tail -1)"
  grep -E "Maximum resident" "$W/time-$size.txt"
  # An index run reads no cache entry: what is left is the walk and the digests.
  : > "$W/i-$size"
  for round in 1 2 3 4 5; do
    seconds "$CLI --home $H index --types '.txt;' $dirs" >> "$W/i-$size"
  done
  /usr/bin/time -f "%e s wall, %U s user, %S s sys, %M KB" "$CLI" --home "$H" index --types '.txt;' $dirs \
    2>&1 > /dev/null | tail -1
  echo "$size files, index run: median $(median < "$W/i-$size")s"
done

echo "== keyword test over the cache entries"
LUMADEX_BENCH_CACHE=$HOME1/.temp "$BUILD/bench/memo/bench_keyword" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep median
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
