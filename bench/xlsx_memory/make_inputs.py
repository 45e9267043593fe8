#!/usr/bin/python3
"""Makes the workbooks whose peak memory run.sh measures (not committed; a few MB in all).

    /usr/bin/python3 bench/xlsx_memory/make_inputs.py /tmp/xlsx-memory

Each declares far more than it holds: a dimension or row spans as wide as the sheet allows (XFD, 16 384
columns), with one or two cells a row, so that the text is mostly the empty fields of the declared width.
"""
import os
import sys
import zipfile

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def package(path, sheet_xml, shared=None):
    rels = f'<Relationship Id="rId1" Type="{DOC_REL}/worksheet" Target="worksheets/sheet1.xml"/>'
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
            'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType='
            '"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sharedStrings+xml"/></Types>',
        "_rels/.rels":
            f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}"><Relationship Id="rId1" '
            f'Type="{DOC_REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<?xml version="1.0" encoding="UTF-8"?><workbook {NS} xmlns:r="{DOC_REL}"><sheets>'
            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
    }
    if shared is not None:
        rels += f'<Relationship Id="rId2" Type="{DOC_REL}/sharedStrings" Target="sharedStrings.xml"/>'
        parts["xl/sharedStrings.xml"] = f'<?xml version="1.0" encoding="UTF-8"?><sst {NS}>{shared}</sst>'
    parts["xl/_rels/workbook.xml.rels"] = (f'<?xml version="1.0" encoding="UTF-8"?><Relationships '
                                           f'xmlns="{RELS_NS}">{rels}</Relationships>')
    parts["xl/worksheets/sheet1.xml"] = f'<?xml version="1.0" encoding="UTF-8"?><worksheet {NS}>{sheet_xml}</worksheet>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def wide(rows, dimension=True, spans=True, last_cell=False):
    dim = f'<dimension ref="A1:XFD{rows}"/>' if dimension else ""
    span = ' spans="1:16384"' if spans else ""
    body = []
    for r in range(1, rows + 1):
        cells = f'<c r="A{r}" t="n"><v>{r}</v></c>'
        if last_cell:
            cells += f'<c r="XFD{r}" t="n"><v>{r}</v></c>'
        body.append(f'<row r="{r}"{span}>{cells}</row>')
    return f'{dim}<sheetData>{"".join(body)}</sheetData>'


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/xlsx-memory"
    os.makedirs(out, exist_ok=True)
    # The reported file: 40 000 rows declared as wide as XFD; its text (655 MB) is past the 512 MB cap.
    package(os.path.join(out, "xfd-40000.xlsx"), wide(40000))
    # The same shape below the cap: 30 000 rows give 491 MB of text, which must come back.
    package(os.path.join(out, "xfd-30000.xlsx"), wide(30000))
    # The width declared by the rows' spans alone, and by a cell in the last column.
    package(os.path.join(out, "spans-20000.xlsx"), wide(20000, dimension=False))
    package(os.path.join(out, "lastcell-20000.xlsx"), wide(20000, dimension=False, spans=False, last_cell=True))
    # An ordinary dense sheet, to show that the common case did not get worse: 200 000 rows of 8 cells.
    rows = []
    for r in range(1, 200001):
        rows.append(f'<row r="{r}" spans="1:8">' + "".join(
            f'<c r="{c}{r}" t="s"><v>{(r * 8 + i) % 1000}</v></c>' if i % 2 else f'<c r="{c}{r}"><v>{r * 1.25 + i}</v></c>'
            for i, c in enumerate("ABCDEFGH")) + "</row>")
    shared = "".join(f"<si><t>text {i}</t></si>" for i in range(1000))
    package(os.path.join(out, "dense-200000x8.xlsx"), f'<dimension ref="A1:H200000"/><sheetData>{"".join(rows)}</sheetData>',
            shared)


if __name__ == "__main__":
    main()
