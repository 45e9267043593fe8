# Shared by the benchmark scripts: the wall seconds of one command, and the median of numbers on stdin.
seconds() {
  local start end
  start=$(date +%s.%N)
  bash -c "$1" > /dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
