#!/usr/bin/env bash
# Throughput of .ppt files through the office fallback against LibreOffice's own batch conversion.
#   bench/office/run.sh BUILD_DIR [N]     (BUILD_DIR holds Lumadex/lumadex-cli; N presentations, default 40)
# Prints the wall time and the per-file cost of:
#   batch     one `soffice --headless --convert-to pptx` call over all files (fresh profile)
#   lumadex   `lumadex-cli index --types ".ppt;"` over the same folder (fresh cache: one LibreOffice
#             start, then open/save/close per file over UNO, plus reading the .pptx copy)
#   per-file  one `soffice --convert-to pptx` call per file, over the first 5 files (profile made
#             beforehand)
# The batch and lumadex runs start LibreOffice with a new profile, as the program does in a new process.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)
count=${2:-40}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/lumadex-bench-office-XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_ppt_corpus.py" "$work/corpus" "$count"
files=("$work"/corpus/ppt/*.ppt)
n=${#files[@]}
echo "files: $n .ppt, $(du -sh "$work/corpus/ppt" | cut -f1)"

now() { date +%s.%N; }
report() { # name start end files
  awk -v name="$1" -v s="$2" -v e="$3" -v n="$4" \
    'BEGIN { printf "%-9s %7.2f s total  %6.0f ms/file  %5.2f files/s\n", name, e - s, (e - s) * 1000 / n, n / (e - s) }'
}

s=$(now)
soffice --headless "-env:UserInstallation=file://$work/profile-batch" --convert-to pptx \
  --outdir "$work/batch" "${files[@]}" >/dev/null 2>&1
e=$(now)
report batch "$s" "$e" "$n"
[ "$(ls "$work/batch" | wc -l)" -eq "$n" ] || echo "batch: not every file was converted" >&2

s=$(now)
"$build/Lumadex/lumadex-cli" --home "$work/home" index --types ".ppt;" "$work/corpus/ppt" \
  >"$work/lumadex.out" 2>"$work/lumadex.log"
e=$(now)
report lumadex "$s" "$e" "$n"
cached=$(ls "$work/home/.temp" 2>/dev/null | grep -c -v '\.pptx$' || true)
failed=$(ls "$work/home/.errortemp" 2>/dev/null | wc -l)
echo "lumadex: $cached cached, $failed failed, $(grep -c '耗时' "$work/lumadex.log") timed conversions"
# The first conversion includes the LibreOffice start; the others are open/save/close over UNO.
times=$(grep -o '耗时：[0-9.e-]*' "$work/lumadex.log" | sed 's/耗时：//')
first=$(echo "$times" | head -1)
median=$(echo "$times" | tail -n +2 | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
awk -v f="$first" -v m="$median" \
  'BEGIN { printf "lumadex: first conversion (with the start) %.2f s, median of the others %.0f ms\n", f, m * 1000 }'

# The profile is made beforehand: a user's soffice calls would find theirs in place.
soffice --headless "-env:UserInstallation=file://$work/profile-single" --terminate_after_init >/dev/null 2>&1
s=$(now)
for f in "${files[@]:0:5}"; do
  soffice --headless "-env:UserInstallation=file://$work/profile-single" \
    --convert-to pptx --outdir "$work/single" "$f" >/dev/null 2>&1
done
e=$(now)
report per-file "$s" "$e" 5
