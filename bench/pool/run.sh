#!/bin/bash
# The extraction workers' speed, measured from outside with /usr/bin/time and hyperfine:
#   1. first search (every document a cache miss) of the shared bench corpus, default workers against
#      --jobs 1: wall time and CPU time (user + system, children included);
#   2. first search of 3000 small text files: default workers, --jobs 1, and an in-process build of the
#      engine (OLD_BUILD_DIR, a build of the tree before the workers, optional).
# usage: bench/pool/run.sh BUILD_DIR [OLD_BUILD_DIR]   (lumadex-cli built; a lumadex-extract beside it, or
#        WORKER=PATH to put one there: the tests' stand-in runs the same library readers)
# CORPUS=DIR names a corpus made by /work/shared/bench/gen_corpus.py; TYPES the suffixes searched. The
# office way (.ppt .wps .et) stays one at a time in both modes and is left out by default. ROUNDS and
# RUNS repeat the two parts; SKIP_CORPUS=1 leaves out the first.
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [OLD_BUILD_DIR]}" && pwd)
OLD=${2:+$(cd "$2" && pwd)}
HERE=$(cd "$(dirname "$0")" && pwd)
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-pool}
CORPUS=${CORPUS:-$W/corpus}
TYPES=${TYPES:-.txt;.md;.docx;.doc;.pdf;.xlsx;.xls;.pptx;.png;.jpg;}
mkdir -p "$W"

# The layout of an installed program: the worker and antiword beside lumadex-cli.
for dir in "$BUILD/Lumadex" ${OLD:+"$OLD/Lumadex"}; do
  mkdir -p "$dir/antiword"
  [ -e "$dir/antiword/antiword" ] || ln -s "$(command -v antiword)" "$dir/antiword/antiword"
done
if [ -n "${WORKER:-}" ]; then cp "$WORKER" "$BUILD/Lumadex/lumadex-extract"; fi
[ -x "$BUILD/Lumadex/lumadex-extract" ] || { echo "no lumadex-extract beside lumadex-cli"; exit 1; }
[ -d "$CORPUS" ] || /usr/bin/python3 /work/shared/bench/gen_corpus.py --out "$CORPUS"

echo "== load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
timed() {  # label, cli, args...: one first search, its wall and CPU time
  local label=$1 cli=$2; shift 2
  rm -rf "$W/home"
  /usr/bin/time -f "%e %U %S %M" -o "$W/time.txt" "$cli" --home "$W/home" "$@" > /dev/null 2> "$W/err.txt" || true
  read -r wall user sys rss < "$W/time.txt"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v m="$rss" \
    'BEGIN { printf "%-28s wall %7.2f s  cpu %7.2f s  cpu/wall %.2f  max rss %d KiB\n", l, w, u + s, (u + s) / w, m }'
  tail -1 "$W/err.txt"
}

echo "== first search of $CORPUS ($TYPES)"
for round in $(seq "${ROUNDS:-1}"); do
  [ -z "${SKIP_CORPUS:-}" ] || break
  timed "default jobs (round $round)" "$BUILD/Lumadex/lumadex-cli" search --keyword quasarbloom --types "$TYPES" "$CORPUS"
  timed "--jobs 1 (round $round)" "$BUILD/Lumadex/lumadex-cli" search --jobs 1 --keyword quasarbloom --types "$TYPES" "$CORPUS"
done

echo "== first search of 3000 small text files"
[ -d "$W/text" ] || /usr/bin/python3 "$HERE/../engine/gen_text_corpus.py" --out "$W/text" --files 3000
CLI=$BUILD/Lumadex/lumadex-cli
set -- -n "default-jobs" "$CLI --home $W/thome search --keyword quasarbloom --types '.txt;.md;' $W/text"
set -- "$@" -n "jobs-1" "$CLI --home $W/thome search --jobs 1 --keyword quasarbloom --types '.txt;.md;' $W/text"
if [ -n "$OLD" ]; then
  set -- "$@" -n "in-process" "$OLD/Lumadex/lumadex-cli --home $W/thome search --keyword quasarbloom --types '.txt;.md;' $W/text"
fi
hyperfine -w 1 -r "${RUNS:-5}" --prepare "rm -rf $W/thome" "$@" 2>&1 | grep -vE "^\s*$"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
