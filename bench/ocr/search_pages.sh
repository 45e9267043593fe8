#!/bin/sh
# Pages per second of a search with recognition through lumadex-cli, timed from outside: the first N
# clean pages of make_pages.py, searched with --jobs 1 and then --jobs 2 (each with a fresh data
# folder), then searched again to show that the second search recognises nothing.
#
#     /usr/bin/python3 bench/ocr/make_pages.py /tmp/ocr-pages
#     sh bench/ocr/search_pages.sh build/Lumadex/lumadex-cli /tmp/ocr-pages 10
set -eu
cli=$1
pages=$2
count=${3:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/docs"
ls "$pages"/clean-*.png | sort | head -n "$count" | while read -r page; do cp "$page" "$work/docs/"; done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for jobs in 1 2; do
    home="$work/home-$jobs"
    start=$(date +%s.%N)
    "$cli" --home "$home" search --keyword lumadex-bench --types ".png;" --jobs "$jobs" --ocr "$work/docs" \
        2>&1 >/dev/null | tail -n 1
    end=$(date +%s.%N)
    echo "jobs=$jobs pages=$count wall=$(echo "$end - $start" | bc) s pages/s=$(echo "scale=3; $count / ($end - $start)" | bc)"
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    start=$(date +%s.%N)
    "$cli" --home "$home" search --keyword lumadex-bench --types ".png;" --jobs "$jobs" --ocr "$work/docs" \
        2>&1 >/dev/null | tail -n 1
    end=$(date +%s.%N)
    echo "jobs=$jobs again: wall=$(echo "$end - $start" | bc) s"
done
