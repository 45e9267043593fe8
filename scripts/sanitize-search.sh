#!/usr/bin/env bash
# Searches the test fixtures with lumadex-cli and its real extraction workers, everything built with
# AddressSanitizer and UndefinedBehaviorSanitizer, so that the path a document takes in a search (the
# request, the readers in the sandboxed worker, the answer, the cache) runs under the sanitizers.
# Uses the sanitizer build of scripts/fuzz.sh (build-fuzz/, clang), adding the CLI and the worker.
#   scripts/sanitize-search.sh [jobs]        (default 2 workers)
# Fails on any sanitizer report (of the CLI or of a worker: a worker's standard error reaches the
# CLI's in such a build), on a failed run, or when the second run over the warm cache does not list the
# same documents as the first. The office way is left out (LibreOffice is not built with the
# sanitizers, and it costs minutes): its helper is taken out of build-fuzz/Lumadex/, so the documents the
# readers refuse (the damaged fixtures are in) fail at once with an error record.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
build=build-fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMADEX_BUILD_FUZZ=ON \
  -DLUMADEX_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target lumadex-cli lumadex-extract lumadex-readers lumadex_data
rm -f "$build/Lumadex/office/lumadex_office.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/docs"
for folder in extract media office xls xlsx zip fuzz; do
  cp -r "tests/fixtures/$folder" "$work/docs/"
done

# Leaks are not looked for: the worker's seccomp filter refuses the ptrace that LeakSanitizer needs.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
types='.docx;.doc;.xlsx;.xls;.pptx;.pdf;.epub;.mobi;.txt;.csv;.jpg;.png;.zip;'
run() {  # run NAME: one search, its list on NAME.out, its messages on NAME.log
  local rc=0
  "$build/Lumadex/lumadex-cli" --home "$work/home" search --keyword 的 --types "$types" --jobs "$jobs" \
    --no-ocr "$work/docs" >"$work/$1.out" 2>"$work/$1.log" || rc=$?
  if grep -aE 'ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer' "$work/$1.log"; then
    echo "sanitize-search: $1: a sanitizer report (above)" >&2
    exit 1
  fi
  # 0, or 1 when some documents failed (their error records); anything else is a crash or a misuse.
  if [ "$rc" -gt 1 ]; then
    tail -20 "$work/$1.log" >&2
    echo "sanitize-search: $1: exit status $rc" >&2
    exit 1
  fi
  tail -1 "$work/$1.log"
}
start=$(date +%s)
run cold
run warm
entries=$(find "$work/home/.temp" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{32}' | wc -l)
echo "sanitize-search: $(grep -c . "$work/cold.out" || true) documents listed, $entries cache entries," \
     "$(( $(date +%s) - start ))s"
[ "$entries" -gt 0 ] || { echo "sanitize-search: no document was read by a worker" >&2; exit 1; }
if ! diff <(sort "$work/cold.out") <(sort "$work/warm.out") >&2; then
  echo "sanitize-search: the warm run lists other documents than the cold one" >&2
  exit 1
fi
