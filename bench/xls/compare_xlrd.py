#!/usr/bin/python3
"""Compares the tab-separated text of the .xls reader with what xlrd reads from the same files.

xlrd (python3-xlrd 1.2) gives every cell's stored value, formula results included. From its values
this script builds the text the reader must write: the sheet's name line, then each row up to its
last value, numbers in Python's repr (the shortest text that reads back as the same double, which is
the reader's number rule), text as stored. Booleans, error values and dates are where the two differ
by design (xlrd gives 1/0, error codes and day serials; the reader writes TRUE/FALSE, #DIV/0! and
dates): those cells are listed, not failed. Rows run to the larger of xlrd's row count and the
sheet's DIMENSIONS record, as the reader's do. Exit status 1 when any other cell differs, or when one
side reads a file that the other refuses.

  bench/xls/compare_xlrd.py BUILD_DIR [FILE ...]     (default: tests/fixtures/xls/*.xls and sheets.xls)

BUILD_DIR is a build configured with -DLUMADEX_BUILD_BENCH=ON, whose office_extract runs the reader
alone (no office fallback).
"""
import collections
import glob
import os
import subprocess
import sys

import xlrd

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Files that xlrd cannot read, and why.
XLRD_LIMITS = {
    "formulas-gnumeric.xls": "xlrd wants an option byte at the start of each CONTINUE of a STRING record; "
                             "Gnumeric continues a long formula text without one",
}


def ours(runner, path):
    r = subprocess.run([runner, "xls", path], capture_output=True)
    if r.returncode:
        return None, r.stderr.decode("utf-8", "replace").strip()
    return r.stdout.decode("utf-8"), None


def expected_cells(path):
    """The sheets as xlrd sees them: (name, rows), each row a list of (kind, value) up to its last value."""
    book = xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
    sheets = []
    for sheet in book.sheets():
        rows = []
        for r in range(max(sheet.nrows, getattr(sheet, "_dimnrows", 0))):
            row = sheet.row(r) if r < sheet.nrows else []
            last = max((i for i, c in enumerate(row) if c.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK)),
                       default=-1)
            cells = []
            for c in row[:last + 1]:
                if c.ctype == xlrd.XL_CELL_TEXT:
                    cells.append(("exact", c.value))
                elif c.ctype == xlrd.XL_CELL_NUMBER:
                    cells.append(("exact", repr(float(c.value))))
                elif c.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    cells.append(("exact", ""))
                elif c.ctype == xlrd.XL_CELL_BOOLEAN:
                    cells.append(("boolean", c.value))
                elif c.ctype == xlrd.XL_CELL_ERROR:
                    cells.append(("error", "%d (%s)" % (c.value, xlrd.error_text_from_code.get(c.value, "?"))))
                elif c.ctype == xlrd.XL_CELL_DATE:
                    cells.append(("date", repr(float(c.value))))
            rows.append(cells)
        sheets.append((sheet.name, rows))
    return sheets


def compare(text, sheets):
    """Walks the reader's text along xlrd's cells. Returns (equal cells, differences by kind, mismatches)."""
    pos, equal = 0, 0
    differences = collections.defaultdict(list)
    mismatches = []

    def expect(piece, where):
        nonlocal pos, equal
        if text.startswith(piece, pos):
            pos += len(piece)
            return True
        mismatches.append("%s: expected %r, found %r" % (where, piece, text[pos:pos + len(piece) + 20]))
        return False

    for name, rows in sheets:
        if not expect(name + "\n", "sheet name " + name):
            return equal, differences, mismatches
        for r, cells in enumerate(rows):
            for c, (kind, value) in enumerate(cells):
                where = "%s!R%dC%d" % (name, r + 1, c + 1)
                if c and not expect("\t", where):
                    return equal, differences, mismatches
                if kind == "exact":
                    if not expect(value, where):
                        return equal, differences, mismatches
                    equal += 1
                else:
                    end = min(i for i in (text.find("\t", pos), text.find("\n", pos), len(text)) if i >= 0)
                    differences[kind].append((value, text[pos:end]))
                    pos = end
            if not expect("\n", "end of %s!R%d" % (name, r + 1)):
                return equal, differences, mismatches
    if pos != len(text):
        mismatches.append("text goes on after the last sheet: %r" % text[pos:pos + 40])
    return equal, differences, mismatches


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runner = os.path.join(sys.argv[1], "bench", "converters_office", "office_extract")
    files = sys.argv[2:] or sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "xls", "*.xls"))) + [
        os.path.join(ROOT, "tests", "fixtures", "office", "sheets.xls")]
    failed = False
    totals = collections.Counter()
    for path in files:
        name = os.path.relpath(path, ROOT)
        text, our_error = ours(runner, path)
        try:
            sheets, xlrd_error = expected_cells(path), None
        except Exception as e:  # xlrd raises many kinds on damaged files
            sheets, xlrd_error = None, "%s: %s" % (type(e).__name__, e)
        if text is None or sheets is None:
            both = text is None and sheets is None
            known = text is not None and os.path.basename(path) in XLRD_LIMITS
            failed |= not both and not known
            print("%s  %s" % (name, "both refuse" if both else "xlrd refuses (%s)" % XLRD_LIMITS[os.path.basename(path)]
                                  if known else "ONE SIDE REFUSES"))
            print("    reader: %s" % (our_error.splitlines()[0] if our_error else "reads it"))
            print("    xlrd:   %s" % (xlrd_error or "reads it"))
            continue
        equal, differences, mismatches = compare(text, sheets)
        totals["equal"] += equal
        failed |= bool(mismatches)
        print("%s  %s: %d cells equal%s" % (
            name, "MISMATCH" if mismatches else "ok", equal,
            "".join(", %d %ss" % (len(v), k) for k, v in sorted(differences.items()))))
        for m in mismatches:
            print("    " + m)
        for kind, pairs in sorted(differences.items()):
            totals[kind] += len(pairs)
            seen = list(dict.fromkeys(pairs))
            shown = ", ".join("%s -> %s" % (x, o) for x, o in seen[:6])
            print("    %s (xlrd -> reader): %s%s" % (kind, shown, ", ..." if len(seen) > 6 else ""))
    print("total: %d cells equal; by design different: %d booleans, %d errors, %d dates" % (
        totals["equal"], totals["boolean"], totals["error"], totals["date"]))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
