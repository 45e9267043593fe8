#!/bin/bash
# SQLite FTS5 and Xapian as the content index's postings, on one folder of cached texts: three rounds, the
# two libraries alternating within each round. Each round builds the index from nothing (under
# /usr/bin/time: wall, user, system, peak memory), queries it, removes every tenth document; the first
# round also counts the true matches of each keyword by a full scan and compacts the index afterwards.
# The term cutter alone is measured before the rounds.
# usage: [LIMIT=N] [ROUNDS=N] [LIBS="fts5 xapian"] [BUILD_ARGS="--fts5 hashsize=16777216"]
#        bench/contentindex/run.sh BUILD_DIR TEXTS_DIR KEYWORD...
#   BUILD_DIR configured with -DLUMADEX_BUILD_BENCH=ON and bench_contentindex built; TEXTS_DIR the .temp
#   folder of a data folder filled by a first search (read only; nothing in it is changed). LIMIT takes
#   the first N texts of it (in the order of their names), ROUNDS changes the three rounds, LIBS the
#   libraries measured, BUILD_ARGS are added to every build (bench_contentindex's options).
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR TEXTS_DIR KEYWORD...}" && pwd)
TEXTS=$(cd "${2:?usage: run.sh BUILD_DIR TEXTS_DIR KEYWORD...}" && pwd)
shift 2
[ $# -gt 0 ] || { echo "usage: run.sh BUILD_DIR TEXTS_DIR KEYWORD..." >&2; exit 2; }
B=$BUILD/bench/contentindex/bench_contentindex
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-contentindex}
ROUNDS=${ROUNDS:-3}
LIM=()
[ -z "${LIMIT:-}" ] || LIM=(--limit "$LIMIT")
mkdir -p "$W"

load() { echo "load=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' '/')"; }
timed() { /usr/bin/time -f "outside wall=%e user=%U sys=%S maxrss_kb=%M" "$@"; }

echo "== $(date -u +%FT%TZ) $TEXTS${LIMIT:+, the first $LIMIT texts}"
echo "== $(uname -r), $(nproc) processors, SQLite $(pkg-config --modversion sqlite3), Xapian $(pkg-config --modversion xapian-core)"
for r in $(seq 1 "$ROUNDS"); do
  echo "== tokenize round $r $(load)"
  "$B" tokenize "$TEXTS" "${LIM[@]}"
done
for r in $(seq 1 "$ROUNDS"); do
  for lib in ${LIBS:-fts5 xapian}; do
    idx=$W/$lib
    rm -rf "$idx" "$idx.compact"
    echo "== build $lib round $r $(load)"
    # shellcheck disable=SC2086
    timed "$B" build "$lib" "$TEXTS" "$idx" "${LIM[@]}" ${BUILD_ARGS:-} 2>&1
    echo "== query $lib round $r $(load)"
    if [ "$r" = 1 ]; then
      "$B" query "$lib" "$TEXTS" "$idx" "${LIM[@]}" --runs 51 --scan "$@"
    else
      "$B" query "$lib" "$TEXTS" "$idx" "${LIM[@]}" --runs 51 "$@"
    fi
    if [ "$r" = 1 ]; then
      # Compacting changes the index the deletion would start from, so it runs on a copy.
      rm -rf "$idx.copy" && cp -r "$idx" "$idx.copy"
      echo "== compact $lib $(load)"
      timed "$B" compact "$lib" "$idx.copy" 2>&1
      rm -rf "$idx.copy" "$idx.copy.compact"
    fi
    echo "== delete $lib round $r $(load)"
    timed "$B" delete "$lib" "$TEXTS" "$idx" "${LIM[@]}" --every 10 2>&1
  done
done
rm -rf "$W/fts5" "$W/xapian"
echo "== done $(date -u +%FT%TZ) $(load)"
