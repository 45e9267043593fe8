#!/bin/bash
# .doc search throughput: `lumadex-cli search` over a folder of generated .doc files with an empty data
# folder every run (so every document goes through antiword), against a shell loop that runs antiword
# once per file on the same folder. Wall time, warm page cache.
#   bench/doc/run.sh BUILD_DIR [N [OTHER_CLI]...]
# (target lumadex-cli built; N documents, default 150; every OTHER_CLI, e.g. a copy of an earlier build's
# lumadex-cli, is timed in the same hyperfine run, named by its file name)
# The documents are made under $LUMADEX_BENCH_WORK (default /tmp/lumadex-bench-doc) by make_docs.py and
# kept there for the next run; they are never committed.
set -euo pipefail
BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [N]}" && pwd)
COUNT=${2:-150}
shift $(($# > 1 ? 2 : 1))
HERE=$(cd "$(dirname "$0")" && pwd)
CLI=$BUILD/Lumadex/lumadex-cli
W=${LUMADEX_BENCH_WORK:-/tmp/lumadex-bench-doc}

if [ "$(ls "$W/doc" 2>/dev/null | grep -c '\.doc$' || true)" -ne "$COUNT" ]; then
  rm -rf "$W"
  /usr/bin/python3 "$HERE/make_docs.py" "$W" "$COUNT"
fi
echo "files: $COUNT .doc, $(du -sh "$W/doc" | cut -f1); antiword: $(command -v antiword)"

# One run by hand first: every file must be read by antiword, none may fail.
rm -rf "$W/home" && mkdir "$W/home"
"$CLI" --home "$W/home" search --keyword quasarbloom "$W/doc" 2>&1 >/dev/null | tail -1

others=()
for other in "$@"; do
  others+=(-n "$(basename "$other")" "$other --home $W/home search --keyword quasarbloom $W/doc > /dev/null 2>&1")
done
hyperfine -w 2 -r "${LUMADEX_BENCH_RUNS:-15}" --export-json "$W/hyperfine.json" \
  --prepare "rm -rf $W/home && mkdir $W/home" \
  -n lumadex-cli "$CLI --home $W/home search --keyword quasarbloom $W/doc > /dev/null 2>&1" \
  "${others[@]}" \
  -n antiword-loop "for f in $W/doc/*.doc; do antiword -m UTF-8.txt \"\$f\" > /dev/null; done"

/usr/bin/python3 - "$W/hyperfine.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
loop = r["antiword-loop"]
for name, x in r.items():
    print(f"{name}: median {x['median']:.3f} s, best {x['min']:.3f} s, CPU {x['user'] + x['system']:.3f} s "
          f"(user {x['user']:.3f}, system {x['system']:.3f}); throughput against the antiword loop "
          f"{loop['median'] / x['median']:.2f}x (medians), {loop['min'] / x['min']:.2f}x (best runs)")
PY
