#!/usr/bin/python3
"""Makes the inputs of the office converter benchmarks (not committed):
    python3 bench/converters_office/make_inputs.py OUTDIR
medium.xlsx (20 000 rows x 8 columns, inline strings, dates, numbers), medium-lo.xlsx (the same saved by
LibreOffice: shared strings and styles), big.xlsx (one worksheet of about 50 MB of XML), medium.docx
(3 000 paragraphs and a 300-row table) and big.docx (25 000 paragraphs: several MB of document XML)."""
import datetime
import os
import random
import subprocess
import sys
import zipfile

import docx
import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(5)
words = ["alpha", "beta", "gamma", "数据", "报告", "季度", "delta", "收入", "epsilon", "客户", "zeta", "eta"]


def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))


wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Data")
for r in range(20000):
    ws.append([r, sentence(3), rng.random() * 1000, rng.randint(0, 10 ** 6),
               datetime.date(2020, 1, 1) + datetime.timedelta(days=r % 1500), sentence(6), r % 2 == 0,
               "a,b \"q\"" if r % 50 == 0 else sentence(2)])
wb.save(os.path.join(out, "medium.xlsx"))
tmp = os.path.join(out, "lo")
os.makedirs(tmp, exist_ok=True)
subprocess.run(["soffice", "--headless", "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", tmp,
                os.path.join(out, "medium.xlsx")], check=True, stdout=subprocess.DEVNULL, timeout=600)
os.replace(os.path.join(tmp, "medium.xlsx"), os.path.join(out, "medium-lo.xlsx"))

# About 50 MB of worksheet XML, written directly.
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
rows = []
size = 0
r = 0
while size < 50 * 1024 * 1024:
    r += 1
    row = (f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>{sentence(5)}</t></is></c>'
           f'<c r="C{r}" t="n"><v>{rng.random()}</v></c><c r="D{r}" t="b"><v>1</v></c></row>')
    rows.append(row)
    size += len(row.encode())
with zipfile.ZipFile(os.path.join(out, "big.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" '
               'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
               '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
               'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr("_rels/.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="r1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook {ns} xmlns:r="{rel}"><sheets><sheet name="Big" sheetId="1" r:id="s1"/>'
               '</sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
               f'relationships"><Relationship Id="s1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
               '</Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", f'<worksheet {ns}><sheetData>' + "".join(rows) + "</sheetData></worksheet>")

d = docx.Document()
for i in range(3000):
    d.add_paragraph(sentence(rng.randint(5, 60)))
t = d.add_table(rows=300, cols=4)
for row in t.rows:
    for cell in row.cells:
        cell.text = sentence(3)
d.save(os.path.join(out, "medium.docx"))

d = docx.Document()
for i in range(25000):
    d.add_paragraph(sentence(rng.randint(5, 60)))
d.save(os.path.join(out, "big.docx"))
