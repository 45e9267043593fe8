#!/usr/bin/env bash
# The archive and web-page readers against what they are measured by:
#   bench/archive/run.sh BUILD INPUTS     (INPUTS made by make_inputs.py; needs hyperfine and html2text)
# 1. office200.zip read as one document against the 200 documents read one after another, both in one
#    process of the same runner (the extraction worker's library readers), in turns (alternate.py) so
#    that a shared machine's changing load weighs on both alike;
# 2. the web-page reader per file against html2text per file: one process per page, 200 pages.
set -euo pipefail
build=$1
in=$2
run=$build/bench/archive/archive_extract
"$(dirname "$0")/alternate.py" 21 "unpacked=$run $(ls "$in"/office/* | tr '\n' ' ')" "zip=$run $in/office200.zip"
hyperfine --warmup 1 --runs 5 \
  -n mht2txt "for f in $in/pages/*.mht; do $run \$f >/dev/null; done" \
  -n html2text "for f in $in/pages/*.html; do html2text -utf8 \$f >/dev/null; done"
