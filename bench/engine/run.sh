#!/bin/bash
# Engine figures, measured from outside on generated corpora under /tmp (never committed):
#   1. walk:   bench_walk (files/s of file_name_list) against `find TREE -type f` on the same warm tree;
#   2. cached search: a second `lumadex-cli search` over 3000 cached text files against md5sum over the
#      same files plus `grep -F -l` over their cache entries;
#   3. memory: peak resident size of a first (extracting) and a second (cached) search over a folder
#      holding one 150 MiB text file.
# usage: bench/engine/run.sh BUILD_DIR   (configured with -DLUMADEX_BUILD_BENCH=ON, targets lumadex-cli
#        and bench_walk built)
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CLI=$BUILD/Lumadex/lumadex-cli
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-engine}
TREE=${LUMADEX_BENCH_TREE:-/usr}
mkdir -p "$W"

echo "== walk over $TREE"
find "$TREE" -type f > /dev/null 2>&1 || true
echo "files: $(find "$TREE" -type f 2>/dev/null | wc -l)"
hyperfine -N -w 1 -r 10 "find $TREE -type f" --output=null 2>&1 | grep -E "Time|Range"
LUMADEX_BENCH_TREE=$TREE "$BUILD/bench/engine/bench_walk" 2>/dev/null | tail -1

echo "== cached search over 3000 text files"
[ -d "$W/corpus" ] || /usr/bin/python3 "$HERE/gen_text_corpus.py" --out "$W/corpus" --files 3000
rm -rf "$W/home"
"$CLI" --home "$W/home" index --types ".txt;.md;" "$W/corpus" 2>&1 | tail -1
find "$W/corpus" -type f \( -name '*.txt' -o -name '*.md' \) -print0 > "$W/files0"
hyperfine -w 2 -r 10 \
  -n lumadex-cli "$CLI --home $W/home search --keyword quasarbloom --types '.txt;.md;' $W/corpus > /dev/null 2>&1" \
  -n md5sum+grep "xargs -0 md5sum < $W/files0 > /dev/null; grep -F -l quasarbloom $W/home/.temp/* > /dev/null" \
  2>&1 | grep -E "Time|Range|±|faster|lumadex|md5sum"
"$CLI" --home "$W/home" search --keyword quasarbloom --types ".txt;.md;" "$W/corpus" 2>&1 >/dev/null | tail -1

echo "== memory with a 150 MiB text file"
[ -f "$W/big/big.txt" ] || /usr/bin/python3 "$HERE/gen_text_corpus.py" --big "$W/big/big.txt" --mb 150
rm -rf "$W/bighome"
for run in first second; do
  /usr/bin/time -v "$CLI" --home "$W/bighome" search --keyword needle --size-limit 199 --types ".txt;" "$W/big" \
    > /dev/null 2> "$W/time-$run.txt"
  echo "$run: $(grep 'Maximum resident' "$W/time-$run.txt")  $(grep '^all=' "$W/time-$run.txt")"
done
