#!/usr/bin/python3
"""Makes the inputs of the archive and web-page benchmarks (not committed):
    python3 bench/archive/make_inputs.py OUTDIR
office/: 200 office documents (120 .docx of 40-200 paragraphs, 80 .xlsx of 200-1 000 rows);
office200.zip: the same 200 documents in one .zip (deflated, as archivers store office files);
pages/: 200 web pages of 20-60 KB (page-NNN.html) and each saved as a web archive (page-NNN.mht:
multipart/related, quoted-printable UTF-8, as a browser saves it)."""
import os
import quopri
import random
import sys
import zipfile

import docx
import openpyxl

out = sys.argv[1]
rng = random.Random(24)
words = ["alpha", "beta", "gamma", "数据", "报告", "季度", "delta", "收入", "epsilon", "客户", "zeta", "eta",
         "合同", "项目", "theta", "会议"]


def sentence(n):
    return " ".join(rng.choice(words) for _ in range(n))


office = os.path.join(out, "office")
os.makedirs(office, exist_ok=True)
names = []
for i in range(120):
    d = docx.Document()
    for _ in range(rng.randint(40, 200)):
        d.add_paragraph(sentence(rng.randint(8, 30)))
    name = f"doc-{i:03d}.docx"
    d.save(os.path.join(office, name))
    names.append(name)
for i in range(80):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(rng.randint(200, 1000)):
        ws.append([r, sentence(3), rng.random() * 1000, sentence(2)])
    name = f"sheet-{i:03d}.xlsx"
    wb.save(os.path.join(office, name))
    names.append(name)
with zipfile.ZipFile(os.path.join(out, "office200.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in names:
        z.write(os.path.join(office, name), "文档/" + name)

pages = os.path.join(out, "pages")
os.makedirs(pages, exist_ok=True)
for i in range(200):
    body = []
    while sum(len(b) for b in body) < rng.randint(20000, 60000):
        body.append(f"<p>{sentence(rng.randint(10, 40))} <a href=\"x{len(body)}.html\">{sentence(2)}</a></p>\n")
        if len(body) % 10 == 0:
            body.append(f"<table><tr><td>{sentence(2)}</td><td>{sentence(3)}</td></tr></table>\n")
    html = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>page</title>"
            "<style>p { margin: 0 }</style><script>var x = 1;</script></head><body>\n"
            + "".join(body) + "</body></html>\n").encode("utf-8")
    open(os.path.join(pages, f"page-{i:03d}.html"), "wb").write(html)
    mht = ("From: <Saved by Blink>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n"
           "\ttype=\"text/html\";\r\n\tboundary=\"----B\"\r\n\r\n------B\r\nContent-Type: text/html\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\n").encode("ascii")
    mht += quopri.encodestring(html) + b"\r\n------B--\r\n"
    open(os.path.join(pages, f"page-{i:03d}.mht"), "wb").write(mht)
