#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ in build-fuzz/ (clang, ASan, UBSan) and runs each for the
# given number of seconds on a corpus seeded from the test fixtures. Not part of the normal build;
# scripts/test.sh runs every target briefly as a smoke test.
#   scripts/fuzz.sh [seconds-per-target] [target ...]      (default 60 seconds, every target)
# FUZZ_OPTIONS adds libFuzzer options to every run (e.g. FUZZ_OPTIONS=-seed=1 for a repeatable start).
# A crash is written to build-fuzz/artifacts/<target>/ and fails the script; the grown corpus stays
# in build-fuzz/corpus/<target>/ for the next run; each run's output is build-fuzz/logs/<target>.log.
# Replay one input:  build-fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per harness: target, how its seeds are made from the files that follow, dictionary (or -).
#   files    the files themselves
#   streams  the workbook stream ("Workbook" or "Book") inside each OLE2 file
#   xlsxparts, ooxmlparts  the XML parts of each package behind the byte that picks the part (see parts)
#   members  the HTML and XHTML members of each ZIP package
TARGETS=(
  "fuzz_xls         files    fuzz/biff.dict  tests/fixtures/xls/*.xls tests/fixtures/office/sheets.xls"
  "fuzz_biff        streams  fuzz/biff.dict  tests/fixtures/xls/*.xls tests/fixtures/office/sheets.xls"
  "fuzz_docx        files    -               tests/fixtures/office/*.docx tests/fixtures/office_fallback/damaged.docx tests/fixtures/extract/report.DOCX"
  "fuzz_xlsx        files    -               tests/fixtures/office/*.xlsx tests/fixtures/xlsx/*.xlsx"
  "fuzz_xlsx_parts  xlsxparts   fuzz/xml.dict  tests/fixtures/office/*.xlsx tests/fixtures/xlsx/*.xlsx"
  "fuzz_ooxml_parts ooxmlparts  fuzz/xml.dict  tests/fixtures/office/*.docx tests/fixtures/media/*.pptx"
  "fuzz_pptx        files    -               tests/fixtures/media/*.pptx"
  "fuzz_pdf         files    fuzz/pdf.dict   tests/fixtures/media/*.pdf"
  "fuzz_epub        files    -               tests/fixtures/media/*.epub"
  "fuzz_mobi        files    -               tests/fixtures/media/*.mobi"
  "fuzz_image       files    -               tests/fixtures/media/*.jpg tests/fixtures/media/*.png"
  "fuzz_html        members  fuzz/xml.dict   tests/fixtures/media/*.epub"
  "fuzz_text        files    -               tests/fixtures/extract/*.txt"
  "fuzz_zip         files    -               tests/fixtures/zip/*.zip tests/fixtures/media/book.epub tests/fixtures/office/cells.xlsx"
  "fuzz_archive     files    -               tests/fixtures/archive/*"
  "fuzz_mht         files    -               tests/fixtures/mht/*"
  "fuzz_chm         files    -               tests/fixtures/chm/*.chm"
)

# Sanitizer options of one target on top of the common ones.
declare -A EXTRA_ASAN=(
  # libmobi asks for (and clears) up to 4 GB that a damaged header claims, before it reads anything
  # (tests/fixtures/fuzz/library/README). Such a request fails here as a failed malloc would, which
  # libmobi reports as an error, so that the run goes on past that input.
  [fuzz_mobi]="allocator_may_return_null=1:max_allocation_size_mb=256"
)

seconds=${1:-60}
shift || true
wanted=("$@")
build=build-fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMADEX_BUILD_FUZZ=ON \
  -DLUMADEX_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null

selected=()
for line in "${TARGETS[@]}"; do
  read -r name _ <<<"$line"
  if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then
    selected+=("$line")
  fi
done
[ ${#selected[@]} -gt 0 ] || { echo "fuzz: no target among: ${wanted[*]}" >&2; exit 2; }
names=()
for line in "${selected[@]}"; do
  read -r name _ <<<"$line"
  names+=("$name")
done
cmake --build "$build" -j2 --target "${names[@]}"

streams() {  # streams OUT FILE...: the workbook stream of each OLE2 file
  /usr/bin/python3 - "$@" <<'PY'
import os, sys
import xlrd.compdoc
out = sys.argv[1]
for path in sys.argv[2:]:
    try:
        doc = xlrd.compdoc.CompDoc(open(path, "rb").read(), logfile=open(os.devnull, "w"))
    except Exception:
        continue
    for name in ("Workbook", "Book"):
        data = doc.get_named_stream(name)
        if data:
            open(os.path.join(out, os.path.basename(path) + "." + name), "wb").write(data)
            break
PY
}

parts() {  # parts RULES OUT FILE...: one seed per XML part of each package that RULES choose, behind
           # the byte that picks the part: "xlsx" (worksheet 0, shared strings 1, styles 2) or "ooxml"
           # (document body 0, slide 1, slide list 2)
  /usr/bin/python3 - "$@" <<'PY'
import os, re, sys, zipfile
rules = {
    "xlsx": [(r"xl/worksheets/[^/]+\.xml", 0), (r"xl/sharedStrings\.xml", 1), (r"xl/styles\.xml", 2)],
    "ooxml": [(r"word/document\.xml", 0), (r"ppt/slides/[^/]+\.xml", 1), (r"ppt/presentation\.xml", 2)],
}[sys.argv[1]]
out = sys.argv[2]
for path in sys.argv[3:]:
    try:
        archive = zipfile.ZipFile(path)
        names = archive.namelist()
    except Exception:
        continue
    for i, name in enumerate(names):
        choice = next((c for pattern, c in rules if re.fullmatch(pattern, name)), None)
        if choice is None:
            continue
        try:
            data = archive.read(name)
        except Exception:
            continue
        open(os.path.join(out, "%s.%d" % (os.path.basename(path), i)), "wb").write(bytes([choice]) + data)
PY
}

members() {  # members OUT FILE...: the HTML and XHTML members of each ZIP package
  /usr/bin/python3 - "$@" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
for path in sys.argv[2:]:
    try:
        archive = zipfile.ZipFile(path)
        names = archive.namelist()
    except Exception:
        continue
    for i, name in enumerate(names):
        if name.lower().endswith((".html", ".xhtml", ".htm")):
            try:
                data = archive.read(name)
            except Exception:
                continue
            open(os.path.join(out, "%s.%d" % (os.path.basename(path), i)), "wb").write(data)
PY
}

# Leaks inside system libraries that the project cannot fix are listed in fuzz/lsan.supp.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

summary=()
status=0
for line in "${selected[@]}"; do
  read -r name kind dict seeds <<<"$line"
  corpus=$build/corpus/$name
  seeddir=$build/seeds/$name
  artifacts=$build/artifacts/$name
  log=$build/logs/$name.log
  rm -rf "$seeddir"
  mkdir -p "$corpus" "$seeddir" "$artifacts" "$build/logs"
  # shellcheck disable=SC2086  # the seed list is a set of globs
  case $kind in
    files) cp $seeds "$seeddir"/ ;;
    streams) streams "$seeddir" $seeds ;;
    xlsxparts) parts xlsx "$seeddir" $seeds ;;
    ooxmlparts) parts ooxml "$seeddir" $seeds ;;
    members) members "$seeddir" $seeds ;;
    *) echo "fuzz: unknown seed kind $kind" >&2; exit 2 ;;
  esac
  # Inputs stay below 64 KB so that runs stay fast; larger seeds are cut to that length.
  options=(-max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=30 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ "$dict" = - ] || options+=(-dict="$dict")
  # shellcheck disable=SC2206  # FUZZ_OPTIONS is a list of words
  options+=(${FUZZ_OPTIONS:-})

  # Inputs slower than 10 s are kept as slow-unit-* but fail nothing: only a crash, a leak, a timeout
  # (-timeout) or running out of memory does.
  failures() { find "$artifacts" -type f ! -name 'slow-unit-*' | wc -l; }
  before=$(failures)
  echo "fuzz: $name for ${seconds}s ($(find "$seeddir" -type f | wc -l) seeds, $(find "$corpus" -type f | wc -l) in corpus)"
  rc=0
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}${EXTRA_ASAN[$name]:-}" \
    "$build/fuzz/$name" "${options[@]}" "$corpus" "$seeddir" >"$log" 2>&1 || rc=$?
  found=$(( $(failures) - before ))
  execs=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -aoE '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED).*cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 |
        grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo "cov: ?")
  summary+=("$name: ${execs} runs, $cov, corpus $(find "$corpus" -type f | wc -l), crashes $found (exit $rc)")
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | head -20 || true
  fi
done
printf 'fuzz: %s\n' "${summary[@]}"
exit $status
