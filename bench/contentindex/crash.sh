#!/bin/bash
# What each library leaves behind when the indexing process is killed (kill -9 in the middle of a build
# that commits every 256 texts or 16 MB), and what it says of an index with damaged bytes: its own check
# (bench_contentindex check) and a query, with their exit status (a crash would show as 134 or 139).
# usage: bench/contentindex/crash.sh BUILD_DIR TEXTS_DIR
set -uo pipefail
BUILD=$(cd "${1:?usage: crash.sh BUILD_DIR TEXTS_DIR}" && pwd)
TEXTS=$(cd "${2:?usage: crash.sh BUILD_DIR TEXTS_DIR}" && pwd)
B=$BUILD/bench/contentindex/bench_contentindex
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-contentindex}/crash
mkdir -p "$W"

for lib in fts5 xapian; do
  case $lib in fts5) delays="0.5 1 2" ;; *) delays="2 5 10" ;; esac
  for d in $delays; do
    idx=$W/$lib
    rm -rf "$idx"
    "$B" build "$lib" "$TEXTS" "$idx" > /dev/null 2>&1 &
    pid=$!
    sleep "$d"
    kill -9 "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    echo "killed $lib after ${d}s: $("$B" check "$lib" "$idx" 2>&1) (status $?)"
    # The index takes the rest after the crash: built again over it, as the next run would add to it.
    echo "  query after the crash: $("$B" query "$lib" "$TEXTS" "$idx" --runs 1 analysis 2>&1 | head -1 |
      grep -o 'candidates=[0-9]*' || echo failed)"
  done
  # Damage: 4 KiB of random bytes written at a tenth, three tenths ... nine tenths of the largest file
  # of a whole index.
  idx=$W/$lib
  rm -rf "$idx"
  "$B" build "$lib" "$TEXTS" "$idx" > /dev/null 2>&1
  big=$(ls -S "$idx" | head -1)
  size=$(stat -c %s "$idx/$big")
  for tenth in 1 3 5 7 9; do
    dd if=/dev/urandom of="$idx/$big" bs=4096 seek=$((size * tenth / 40960)) count=1 conv=notrunc status=none
  done
  out=$("$B" check "$lib" "$idx" 2>&1)
  echo "damaged $lib ($big): check status $?: $(echo "$out" | head -c 300)"
  out=$("$B" query "$lib" "$TEXTS" "$idx" --runs 1 analysis 第 中文 customer report budget 2>&1)
  echo "damaged $lib: query status $?: $(echo "$out" | grep -o 'candidates=[0-9]*\|bench_contentindex:.*' |
    tr '\n' ' ' | head -c 300)"
done
rm -rf "$W"
