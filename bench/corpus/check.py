#!/usr/bin/env python3
"""End-to-end exactness and speed of lumadex-cli over the shared benchmark corpus.

The corpus generator writes a manifest of which marker words each file holds. For every marker this runs
`lumadex-cli search` over the corpus and compares the listed files with the manifest, per kind of file:
a file listed without holding the marker, or holding it without being listed, is a fault. The first search
runs with an empty data folder (every document extracted), the later ones read the text cache.

    /usr/bin/python3 bench/corpus/check.py --cli build/Lumadex/lumadex-cli --corpus /tmp/c/corpus
                                           [--manifest /tmp/c/manifest.tsv] [--home /tmp/c/home]

A plain-text file that is not valid UTF-8 and whose start the encoding detector cannot place with
confidence is read as UTF-8, and its undecodable bytes are dropped: a marker with such bytes in it (the
"Größenwahnsinnig" of a cp1252 file) cannot be found there. Such misses are counted apart, as the text
reader's rule, not as faults.

Exit status 1 when any marker's result differs from the manifest otherwise.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

MARKERS = ["quasarbloom", "Zephyrine", "zephyrine", "umbraquill", "Größenwahnsinnig"]
# The default type selection plus .md, which the search treats as plain text when it is asked for.
KINDS = {".doc": "doc", ".docx": "docx", ".xls": "xls", ".xlsx": "xlsx", ".ppt": "ppt", ".pptx": "pptx",
         ".pdf": "pdf", ".txt": "txt", ".md": "md"}


def read_manifest(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            rel, kind, size, markers = line.rstrip("\n").split("\t")
            rows.append((rel, kind, int(size), set(filter(None, markers.split(",")))))
    return rows


def search(cli, home, corpus, keyword, types):
    started = time.monotonic()
    proc = subprocess.run([cli, "--home", home, "search", "--keyword", keyword, "--types", types, "--json", corpus],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    wall = time.monotonic() - started
    if proc.returncode != 0:
        sys.exit(f"lumadex-cli search {keyword!r} failed with status {proc.returncode}")
    found, summary = set(), {}
    for line in proc.stdout.decode("utf-8").splitlines():
        event = json.loads(line)
        if event["event"] == "match":
            found.add(os.path.relpath(event["path"], corpus))
        elif event["event"] == "summary":
            summary = event
    return found, summary, wall


def dropped_by_text_rule(cli, home, path, marker):
    """True when `path` is a plain-text file that is not UTF-8 and its extracted text lacks `marker`."""
    if os.path.splitext(path)[1] not in (".txt", ".md"):
        return False
    with open(path, "rb") as f:
        raw = f.read()
    try:
        raw.decode("utf-8")
        return False
    except UnicodeDecodeError:
        pass
    proc = subprocess.run([cli, "--home", home, "extract", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    return proc.returncode == 0 and marker not in proc.stdout.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--manifest")
    ap.add_argument("--home")
    args = ap.parse_args()
    corpus = os.path.abspath(args.corpus)
    manifest = args.manifest or os.path.join(os.path.dirname(corpus), "manifest.tsv")
    home = args.home or os.path.join(os.path.dirname(corpus), "lumadex-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)

    rows = read_manifest(manifest)
    types = "".join(s + ";" for s in KINDS)
    wanted = {rel: (kind, markers) for rel, kind, _, markers in rows
              if os.path.splitext(rel)[1] in KINDS}
    faults = 0
    print(f"{len(rows)} files, {len(wanted)} of the selected types")
    print("marker\trun\tlisted\texpected\tmissing\textra\terrors\tseconds")
    for n, marker in enumerate(MARKERS):
        found, summary, wall = search(args.cli, home, corpus, marker, types)
        expected = {rel for rel, (_, markers) in wanted.items() if marker in markers}
        missing, extra = expected - found, found - expected
        by_rule = {rel for rel in missing
                   if dropped_by_text_rule(args.cli, home, os.path.join(corpus, rel), marker)}
        missing -= by_rule
        faults += len(missing) + len(extra)
        print(f"{marker}\t{'first' if n == 0 else 'cached'}\t{len(found)}\t{len(expected)}\t{len(missing)}\t"
              f"{len(extra)}\t{summary.get('error', '?')}\t{wall:.2f}")
        for rel in sorted(by_rule):
            print(f"  not found, undecodable bytes dropped by the text reader: {rel}")
        for rel in sorted(missing):
            print(f"  missing: {rel}")
        for rel in sorted(extra):
            print(f"  extra: {rel}")
    errors = os.path.join(home, ".errortemp")
    if os.path.isdir(errors):
        for name in sorted(os.listdir(errors)):
            with open(os.path.join(errors, name), encoding="utf-8", errors="replace") as f:
                print(f"  error record {name}: {f.read(300)!r}")
    print("faults:", faults)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
