#!/bin/bash
# First search over plain-text notes: processor time of `lumadex-cli search` with an empty data folder
# (every note is read, its encoding guessed and decoded, its text cached), and the share of that time
# spent in the encoding detector, from perf's samples of the whole process tree (the CLI and its
# extraction workers).
#   bench/notes/run.sh PROGRAM_DIR [N]
# PROGRAM_DIR: a build's Lumadex folder (lumadex-cli and its readers); N notes, default 10000, made
# under $LUMADEX_BENCH_WORK (default /tmp/lumadex-bench-notes) by make_notes.py and kept for the next
# run; never committed. Needs perf (linux-perf).
set -euo pipefail
PROGRAM=$(cd "${1:?usage: run.sh PROGRAM_DIR [N]}" && pwd)
COUNT=${2:-10000}
HERE=$(cd "$(dirname "$0")" && pwd)
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-notes}

if [ "$(find "$W/notes" -type f 2>/dev/null | wc -l)" -ne "$COUNT" ]; then
  rm -rf "$W"
  mkdir -p "$W"
  /usr/bin/python3 "$HERE/make_notes.py" "$W/notes" "$COUNT"
fi
# Processor time of the whole tree (user + system, children included) and the documents found: once
# as it is, then once more under perf for the samples.
rm -rf "$W/home" && mkdir "$W/home"
/usr/bin/time -f "%U %S %e" -o "$W/time" \
  "$PROGRAM/lumadex-cli" --home "$W/home" search --keyword 鲸落 --types ".txt;.md;" "$W/notes" \
  > "$W/found" 2> "$W/log"
read -r user sys wall < "$W/time"
echo "found: $(grep -c . "$W/found") of $((COUNT / 5 + (COUNT % 5 > 0))) notes with the keyword"
echo "CPU: user ${user} s, system ${sys} s, wall ${wall} s"
rm -rf "$W/home" && mkdir "$W/home"
perf record -q -F "${LUMADEX_PERF_FREQ:-1999}" -o "$W/perf.data" -- \
  "$PROGRAM/lumadex-cli" --home "$W/home" search --keyword 鲸落 --types ".txt;.md;" "$W/notes" \
  > /dev/null 2>&1
# The detector's own samples (perf's self time; the workers are built without frame pointers, so
# call chains are not trusted): ICU's charset recognisers, uchardet's probers, and our checks before
# them (mark, zero bytes, UTF-8, GB18030).
perf report -i "$W/perf.data" --no-children --sort dso,symbol -g none --stdio 2>/dev/null > "$W/self.txt" || true
/usr/bin/python3 - "$W/self.txt" <<'PY'
import re, sys
groups = {
    "ICU detector (ucsdet)": lambda dso, sym: "libicui18n" in dso and re.search(
        r"CharsetRecog|NGram|ucsdet|CharsetDetector|InputText|CharsetMatch", sym),
    "uchardet": lambda dso, sym: "libuchardet" in dso,
    "our checks before the detector": lambda dso, sym: re.search(
        r"detect_encoding|valid_utf8|utf16_by_zero_bytes|mostly_gb18030|bom_encoding", sym),
}
share = {name: 0.0 for name in groups}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[[.k]\]\s+(.*)", line)
    if not m:
        continue
    for name, test in groups.items():
        if test(m.group(2), m.group(3)):
            share[name] += float(m.group(1))
for name, value in share.items():
    print(f"{name}: {value:.2f} % of all samples")
print(f"detector in all: {sum(share.values()):.2f} % of all samples")
PY
