#!/bin/bash
# The large-folder figures, taken from outside on the folder gen_scale.py makes (never committed):
#   walk    an index run over the cached folder against find -printf '%s %T@' over the same tree;
#   search  cached re-search for the rare, the common and the one-character keyword, against rg -l over
#           the folder and grep -rlF over the cache entries; warm, and with the page cache dropped
#           before each run when this user may write /proc/sys/vm/drop_caches;
#   opens   the cache entries a rare-keyword search opens (strace), against its matches;
#   memory  the peak resident size of lumadex-cli in the re-search (/usr/bin/time -v);
#   size    the content index against the cached text (du).
# Every figure is the median of ROUNDS runs, the commands alternating within each round; the load
# average is printed with each.
# usage: bench/scale/run.sh CLI DATA [ROUNDS]   (CLI: a built lumadex-cli; DATA: gen_scale.py's OUT_DIR.
#        The first run makes DATA/home, the data folder, with a first search; later runs reuse it.)
set -euo pipefail
CLI=$(realpath "${1:?usage: run.sh CLI DATA [ROUNDS]}")
DATA=$(realpath "${2:?usage: run.sh CLI DATA [ROUNDS]}")
ROUNDS=${3:-5}
TREE=$DATA/notes
HOME1=${LUMADEX_BENCH_HOME:-$DATA/home}
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
T='.txt;'

seconds() {
  local start end
  start=$(date +%s.%N)
  bash -c "$1" > /dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
drop() { sync; echo 3 > /proc/sys/vm/drop_caches; }
can_drop=0
if [ -w /proc/sys/vm/drop_caches ] && (echo 1 > /proc/sys/vm/drop_caches) 2> /dev/null; then can_drop=1; fi

search() { echo "$CLI --home $HOME1 search --keyword '$1' --types '$T' $TREE"; }

if [ ! -d "$HOME1/.temp" ]; then
  echo "== first search (load $(load))"
  /usr/bin/time -f '%e s, %M KB peak' bash -c "$(search 鲲鹏计划书) > /dev/null" 2>&1 | tail -2
fi
# Warm, and the index complete before anything is timed.
bash -c "$(search 鲲鹏计划书)" > /dev/null 2>&1 || true

# Alternates the named commands ROUNDS times; prints each one's median.
compare() {
  local title=$1 cold=$2
  shift 2
  local names=() cmds=()
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  for i in "${!names[@]}"; do : > "$W/t$i"; done
  for _ in $(seq "$ROUNDS"); do
    for i in "${!names[@]}"; do
      [ "$cold" = 1 ] && drop
      seconds "${cmds[$i]}" >> "$W/t$i"
    done
  done
  local line="$title (load $(load)):"
  for i in "${!names[@]}"; do line+=" ${names[$i]} $(median < "$W/t$i")s;"; done
  echo "$line"
}

echo "== walk"
compare "index run vs find" 0 \
  lumadex "$CLI --home $HOME1 index --types '$T' $TREE" \
  find "find $TREE -type f -printf '%s %T@\n'"

for kw in 鲲鹏计划书 季度预算 鹮 quasarvolt; do
  echo "== re-search '$kw' ($(bash -c "$(search "$kw")" 2>&1 > /dev/null | tail -1))"
  compare "warm" 0 lumadex "$(search "$kw")" rg "rg -l -F '$kw' $TREE" grep "grep -rlF '$kw' $HOME1/.temp"
  if [ "$can_drop" = 1 ]; then
    compare "cold" 1 lumadex "$(search "$kw")" rg "rg -l -F '$kw' $TREE"
  fi
done
[ "$can_drop" = 1 ] || echo "(page cache not dropped: /proc/sys/vm/drop_caches is not writable here)"

echo "== opens of a rare-keyword search"
strace -f -qq -e trace=openat -o "$W/trace" bash -c "$(search 鲲鹏计划书)" > /dev/null 2>&1 || true
echo "cache entries opened: $(grep -c "$HOME1/.temp/[0-9a-f]\{32\}\"" "$W/trace")"

echo "== memory"
/usr/bin/time -v bash -c "$(search 季度预算) > /dev/null 2>&1" 2>&1 | grep 'Maximum resident' || true

echo "== size"
echo "cached text $(du -sb "$HOME1/.temp" | cut -f1) bytes; index $(du -sb "$HOME1/.index" 2> /dev/null | cut -f1) bytes"
