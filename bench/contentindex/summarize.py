#!/usr/bin/env python3
"""Tables (Markdown) from the output of run.sh: medians of the rounds, with the lowest and highest value."""
import re
import statistics
import sys
from collections import defaultdict


def fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line))


def med(values, fmt):
    values = sorted(values)
    m = statistics.median(values)
    if len(values) == 1:
        return fmt.format(m)
    return (fmt + " ({}–{})").format(m, fmt.format(values[0]), fmt.format(values[-1]))


def main(path):
    builds, deletes, queries, compacts, tokenize, outside = defaultdict(list), defaultdict(list), \
        defaultdict(list), {}, [], defaultdict(list)
    last = None
    for line in open(path, encoding="utf-8"):
        f = fields(line)
        if line.startswith("build "):
            builds[f["lib"]].append(f)
            last = ("build", f["lib"])
        elif line.startswith("delete "):
            deletes[f["lib"]].append(f)
            last = ("delete", f["lib"])
        elif line.startswith("compact "):
            compacts[f["lib"]] = f
            last = None
        elif line.startswith("query ") and "candidates" in f:
            queries[(f["keyword"], f["variant"], f["lib"])].append(f)
        elif line.startswith("tokenize "):
            tokenize.append(f)
        elif line.startswith("outside ") and last:
            outside[last].append(f)
    loads = re.findall(r"load=([\d.]+)/", open(path, encoding="utf-8").read())
    if loads:
        loads = [float(x) for x in loads]
        print(f"Load average (1 min) during the run: {min(loads):.1f} to {max(loads):.1f}.\n")
    if tokenize:
        t = tokenize[0]
        print(f"Term cutter alone ({t['texts']} texts, {int(t['bytes']) / 2**20:.0f} MB, {t['terms']} terms, "
              f"{t['distinct']} once per text): cutting "
              + med([float(x["cut_mb_s"]) for x in tokenize], "{:.0f}") + " MB/s, "
              + med([float(x["cut_mterms_s"]) for x in tokenize], "{:.0f}") + " M terms/s; with the per-text set "
              + med([float(x["set_mb_s"]) for x in tokenize], "{:.0f}") + " MB/s, "
              + med([float(x["set_mterms_s"]) for x in tokenize], "{:.0f}") + " M terms/s.\n")
    print("| | " + " | ".join(sorted(builds)) + " |")
    print("|---|" + "---|" * len(builds))
    rows = [
        ("postings (distinct terms per text, summed)", lambda b, d, o: b[0]["postings"]),
        ("index size / text size", lambda b, d, o: f"{float(b[0]['index_ratio']):.3f}"),
        ("bytes per posting", lambda b, d, o: f"{float(b[0]['bytes_per_posting']):.2f}"),
        ("build CPU (user+sys) per MB of text, s",
         lambda b, d, o: med([(float(x["user"]) + float(x["sys"])) / (int(x["bytes"]) / 2**20) for x in b], "{:.3f}")),
        ("build wall per MB, s", lambda b, d, o: med([float(x["wall_s_per_mb"]) for x in b], "{:.3f}")),
        ("build CPU, whole set, s", lambda b, d, o: med([float(x["user"]) + float(x["sys"]) for x in b], "{:.1f}")),
        ("peak memory while building, MB (outside)",
         lambda b, d, o: med([int(x["maxrss_kb"]) / 1024 for x in o], "{:.0f}")),
        ("deleting 10 %: CPU per document, ms", lambda b, d, o: med([float(x["ms_per_doc"]) for x in d], "{:.2f}")),
        ("deleting 10 %: CPU in all, s",
         lambda b, d, o: med([float(x["user"]) + float(x["sys"]) for x in d], "{:.2f}")),
        ("index size after deleting / before",
         lambda b, d, o: f"{int(d[0]['index_bytes_after']) / int(d[0]['index_bytes_before']):.2f}"),
    ]
    for name, fn in rows:
        print(f"| {name} | " + " | ".join(
            fn(builds[lib], deletes[lib], outside[("build", lib)]) for lib in sorted(builds)) + " |")
    if compacts:
        print("| index size / text size, compacted (FTS5 optimize + VACUUM; xapian-compact) | " + " | ".join(
            f"{int(compacts[lib]['index_bytes_after']) / int(builds[lib][0]['bytes']):.3f} "
            f"({float(compacts[lib]['user']) + float(compacts[lib]['sys']):.1f} s CPU)"
            if lib in compacts else "" for lib in sorted(builds)) + " |")
    print()
    libs = sorted(builds)
    print("Query times in ms, CPU / wall (medians of the rounds, each the median of 51 warm runs):\n")
    print("| keyword | terms (all / sparse) | candidates | true matches | "
          + " | ".join(f"{lib} all | {lib} sparse" for lib in libs) + " |")
    print("|---|---|---|---|" + "---|---|" * len(libs))
    keywords = []
    for (kw, variant, lib) in queries:
        if kw not in keywords:
            keywords.append(kw)
    for kw in keywords:
        a = queries[(kw, "all", libs[0])]
        s = queries[(kw, "sparse", libs[0])]
        true = next((x["matches_all"] for x in a if "matches_all" in x), a[0]["matches"])
        cand = a[0]["candidates"] if a[0]["candidates"] == s[0]["candidates"] else \
            f"{a[0]['candidates']} / {s[0]['candidates']}"
        cells = []
        for lib in libs:
            for variant in ("all", "sparse"):
                q = queries[(kw, variant, lib)]
                cells.append("{:.3f} / {:.3f}".format(statistics.median(float(x["cpu_ms"]) for x in q),
                                                      statistics.median(float(x["median_ms"]) for x in q)))
        print(f"| {kw} | {a[0]['terms']} / {s[0]['terms']} | {cand} | {true} | " + " | ".join(cells) + " |")
    scans = {}
    for (kw, variant, lib), q in queries.items():
        for x in q:
            if "scan_cpu_ms" in x:
                scans.setdefault(kw, []).append(float(x["scan_cpu_ms"]))
    verify = {kw: queries[(kw, "all", libs[0])][0]["verify_cpu_ms"] for kw in keywords}
    print("\nReading and testing the candidates' texts (CPU, ms): " + ", ".join(
        f"{kw} {verify[kw]}" for kw in keywords) + ".")
    if scans:
        print("Full scan of every text for comparison (CPU, ms, warm page cache): " + ", ".join(
            f"{kw} {statistics.median(v):.0f}" for kw, v in scans.items()) + ".")


if __name__ == "__main__":
    main(sys.argv[1])
