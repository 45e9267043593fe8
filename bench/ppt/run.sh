#!/bin/bash
# The .ppt reader against the office way, measured from outside:
#   1. first search (every document a cache miss) of the shared bench corpus, all its document types
#      with .ppt, by BUILD and by OLD_BUILD (a build whose .ppt files go through LibreOffice): wall
#      time, median of ROUNDS;
#   2. the same search over the corpus's .ppt files alone;
#   3. per file, in one process (bench_ppt): the reader over every .ppt of the corpus against the office
#      way (a running LibreOffice re-saves each file as .pptx, which the .pptx reader reads);
#   4. the words `catppt` (package catdoc) finds in each .ppt that the reader's text lacks.
# usage: bench/ppt/run.sh BUILD_DIR OLD_BUILD_DIR     (lumadex-cli and lumadex-extract built in each)
# CORPUS=DIR names a corpus made by /work/shared/bench/gen_corpus.py; ROUNDS repeats parts 1 and 2;
# SKIP_CORPUS=1 leaves out part 1 (run last, as it takes longest).
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR OLD_BUILD_DIR}" && pwd)
OLD=$(cd "${2:?usage: run.sh BUILD_DIR OLD_BUILD_DIR}" && pwd)
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-ppt}
CORPUS=${CORPUS:-$W/corpus}
ROUNDS=${ROUNDS:-3}
ALL='.txt;.md;.docx;.doc;.pdf;.xlsx;.xls;.pptx;.ppt;.png;.jpg;'
mkdir -p "$W"
for dir in "$BUILD/Lumadex" "$OLD/Lumadex"; do
  mkdir -p "$dir/antiword"
  [ -e "$dir/antiword/antiword" ] || ln -s "$(command -v antiword)" "$dir/antiword/antiword"
done
[ -d "$CORPUS" ] || /usr/bin/python3 /work/shared/bench/gen_corpus.py --out "$CORPUS"
mapfile -t PPTS < <(find "$CORPUS" -name '*.ppt' | sort)
mkdir -p "$W/pptonly"
# Hard links, not symbolic ones: a search reads no file that a link points to outside its folders.
for f in "${PPTS[@]}"; do ln -f "$f" "$W/pptonly/$(basename "$(dirname "$f")")-$(basename "$f")"; done

load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
first_search() {  # label build types dir: ROUNDS first searches, each wall time, then the median
  local label=$1 build=$2 types=$3 dir=$4 times=()
  for _ in $(seq "$ROUNDS"); do
    rm -rf "$W/home"
    local s e
    s=$(date +%s.%N)
    "$build/Lumadex/lumadex-cli" --home "$W/home" search --keyword quasarbloom --types "$types" "$dir" \
      >/dev/null 2>"$W/err.txt" || true
    e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc)")
  done
  printf '%-34s median %6.2f s  (runs: %s)  load %s  %s\n' "$label" \
    "$(printf '%s\n' "${times[@]}" | median)" "${times[*]}" "$(load)" "$(tail -1 "$W/err.txt")"
}

echo "== ${#PPTS[@]} .ppt files in $CORPUS; $(nproc) processors; load $(load)"
echo "== 2. first search of the .ppt files alone"
first_search "new (reader)" "$BUILD" ".ppt;" "$W/pptonly"
first_search "old (office way)" "$OLD" ".ppt;" "$W/pptonly"

echo "== 3. per file, in one process: the reader against the office way (bench_ppt, load $(load))"
if [ -x "$BUILD/bench/ppt/bench_ppt" ]; then
  BENCH_PPT_DIR="$W/pptonly" "$BUILD/bench/ppt/bench_ppt" 2>&1 | grep -E "^BM_|Load"
else
  echo "no $BUILD/bench/ppt/bench_ppt (configure with -DLUMADEX_BUILD_BENCH=ON)"
fi

echo "== 4. words catppt finds that the reader's text lacks"
missing=0 total=0 catppt_words=0
for f in "${PPTS[@]}"; do
  "$BUILD/Lumadex/lumadex-cli" --home "$W/home" extract "$f" >"$W/reader.txt" 2>/dev/null || true
  catppt -d utf-8 "$f" >"$W/catppt.txt" 2>/dev/null || true
  read -r n m < <(/usr/bin/python3 - "$W/catppt.txt" "$W/reader.txt" <<'PY'
import re, sys
words = lambda p: set(re.findall(r"\w+", open(p, encoding="utf-8", errors="replace").read()))
theirs, ours = words(sys.argv[1]), words(sys.argv[2])
lost = theirs - ours
if lost:
    print(" ".join(sorted(lost))[:200], file=sys.stderr)
print(len(theirs), len(lost))
PY
)
  total=$((total + 1)); catppt_words=$((catppt_words + n)); missing=$((missing + m))
done
echo "$total files: catppt found $catppt_words words, the reader lacks $missing of them"
if [ -z "${SKIP_CORPUS:-}" ]; then
  echo "== 1. first search of the corpus ($ALL)"
  first_search "new (reader)" "$BUILD" "$ALL" "$CORPUS"
  first_search "old (office way)" "$OLD" "$ALL" "$CORPUS"
fi
echo "== load after: $(load)"
