#!/usr/bin/env bash
# Peak memory of `lumadex-cli extract` on large .docx and .pptx files against the goal (twice the text it
# returns plus 64 MB), and the time the package readers take to refuse two zip bombs of 5 000 slides.
#   bench/office_memory/run.sh CLI READER [INPUT_DIR]
# CLI is a lumadex-cli (BUILD/Lumadex/lumadex-cli), READER the office_read of the same build
# (BUILD/bench/office_memory/office_read, configured with -DLUMADEX_BUILD_BENCH=ON). The inputs are made
# by make_inputs.py into INPUT_DIR (default: a new temporary folder, removed afterwards) unless present.
set -euo pipefail
cli=${1:?usage: run.sh CLI READER [INPUT_DIR]}
reader=${2:?usage: run.sh CLI READER [INPUT_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lumadex-office-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
inputs=${3:-$work/inputs}
[ -f "$inputs/bomb-lying.pptx" ] || /usr/bin/python3 "$here/make_inputs.py" "$inputs" >/dev/null
mkdir -p "$work/home"

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

printf "%-14s %10s %12s %10s %12s\n" file text_MB max_rss_MB goal_MB cpu_s
for f in text.docx elements.docx deck.pptx bigslide.pptx; do
    /usr/bin/time -o "$work/time" -f "%M %U %S" "$cli" --home "$work/home" extract "$inputs/$f" \
        >"$work/out" 2>"$work/err" || { echo "$f: failed: $(tail -1 "$work/err")"; continue; }
    read -r rss user sys < <(tail -1 "$work/time")
    text=$(stat -c %s "$work/out")
    printf "%-14s %10s %12s %10s %12s\n" "$f" "$(mb "$text")" "$(mb $((rss * 1024)))" \
        "$(mb $((2 * text + 64 * 1048576)))" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')"
done
echo
printf "%-16s %8s %8s  %s\n" bomb wall_s cpu_s answer
for f in bomb.pptx bomb-lying.pptx; do
    /usr/bin/time -o "$work/time" -f "%e %U %S" "$reader" pptx "$inputs/$f" >"$work/out" 2>&1 || true
    read -r wall user sys < <(tail -1 "$work/time")
    printf "%-16s %8s %8s  %s\n" "$f" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
        "$(cat "$work/out")"
done
