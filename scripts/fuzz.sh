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
#   xlsxparts, ooxmlparts, odfparts  the XML parts of each package behind the byte that picks the part
#            (see parts)
#   members  the HTML and XHTML members of each ZIP package
#   pptstreams  the "Current User" stream behind its two-byte length, then the "PowerPoint Document"
#            stream, of each OLE2 file
#   answers  a few frames of the worker protocol, written here (see answers)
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
  "fuzz_ofd         files    -               tests/fixtures/ofd/*.ofd"
  "fuzz_odf         files    -               tests/fixtures/odf/*.od?"
  "fuzz_rtf         files    fuzz/rtf.dict   tests/fixtures/rtf/*.rtf"
  "fuzz_odf_ofd_parts odfparts  fuzz/xml.dict  tests/fixtures/odf/[c-z]*.od? tests/fixtures/ofd/*.ofd"
  "fuzz_ppt         pptstreams  -              tests/fixtures/ppt/*.ppt tests/fixtures/office_fallback/slides.ppt"
  "fuzz_compound    files    -               tests/fixtures/ppt/*.ppt tests/fixtures/ppt/*.wps tests/fixtures/xls/biff5.xls"
  "fuzz_answer      answers  -               -"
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

pptstreams() {  # pptstreams OUT FILE...: the two streams of each .ppt file, as fuzz_ppt takes them
  /usr/bin/python3 - "$@" <<'PY'
import os, struct, sys
import xlrd.compdoc
out = sys.argv[1]
for path in sys.argv[2:]:
    try:
        doc = xlrd.compdoc.CompDoc(open(path, "rb").read(), logfile=open(os.devnull, "w"))
        user = doc.get_named_stream("Current User")
        stream = doc.get_named_stream("PowerPoint Document")
    except Exception:
        continue
    if user and stream:
        open(os.path.join(out, os.path.basename(path)), "wb").write(struct.pack("<H", len(user)) + user + stream)
PY
}

parts() {  # parts RULES OUT FILE...: one seed per XML part of each package that RULES choose, behind
           # the byte that picks the part: "xlsx" (worksheet 0, shared strings 1, styles 2), "ooxml"
           # (document body 0, slide 1, slide list 2) or "odf" (content 0, styles 1, OFD.xml 2,
           # Document.xml 3, an OFD page 4)
  /usr/bin/python3 - "$@" <<'PY'
import os, re, sys, zipfile
rules = {
    "xlsx": [(r"xl/worksheets/[^/]+\.xml", 0), (r"xl/sharedStrings\.xml", 1), (r"xl/styles\.xml", 2)],
    "ooxml": [(r"word/document\.xml", 0), (r"ppt/slides/[^/]+\.xml", 1), (r"ppt/presentation\.xml", 2)],
    "odf": [(r"content\.xml", 0), (r"styles\.xml", 1), (r"OFD\.xml", 2), (r"Doc_0/Document\.xml", 3),
            (r"Doc_0/(Pages|Tpls)/[^/]+/Content\.xml", 4)],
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

answers() {  # answers OUT: frames of the worker protocol (qutils/workerproto.h), each answer kind and a
             # request, one or two to a seed
  /usr/bin/python3 - "$@" <<'PY'
import os, struct, sys
out = sys.argv[1]
def text(b): return struct.pack("<I", len(b)) + b
def frame(p): return struct.pack("<I", len(p)) + p
def answer(kind, ident, path, found, message):
    return frame(bytes([kind]) + struct.pack("<Q", ident) + text(path) + bytes([found]) + text(message))
request = frame(bytes([1]) + struct.pack("<Q", 7) + text(b"/docs/a.docx") + text(b".docx") +
                text(b"/home/.temp") + text(b"") + struct.pack("<I", 1) + text(b".png") +
                struct.pack("<I", 0) + bytes([1]) + text("关键词".encode()))
seeds = {
    "text": answer(1, 7, b"/home/.temp/.lumadex-tmp-12-1-0", 1, b""),
    "failed": answer(2, 7, b"", 0, "无法打开文件：/docs/a.docx".encode()),
    "office": answer(3, 7, b"", 0, b"zip: not a package"),
    "oom_progress": answer(5, 7, b"", 0, b"") + answer(4, 7, b"", 0, b""),
    "request": request,
}
for name, data in seeds.items():
    open(os.path.join(out, name), "wb").write(data)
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
    odfparts) parts odf "$seeddir" $seeds ;;
    members) members "$seeddir" $seeds ;;
    pptstreams) pptstreams "$seeddir" $seeds ;;
    answers) answers "$seeddir" ;;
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
