#!/usr/bin/env python3
"""Makes N Word 97 documents (.doc) of Chinese and English paragraphs in OUT/doc, deterministically,
through one LibreOffice batch conversion of flat OpenDocument texts. Every fifth document holds the
marker word "quasarbloom", so that a search has hits.
Usage: make_docs.py OUT [N]"""
import os
import random
import subprocess
import sys
from xml.sax.saxutils import escape

WORDS = ("全文 检索 文档 缓存 报告 季度 销售 目标 计划 总结 合同 会议 纪要 预算 审计 "
         "project budget review quarter target summary meeting roadmap customer product release "
         "contract invoice schedule minutes").split()

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">'
        '<office:body><office:text>')
TAIL = '</office:text></office:body></office:document>'


def paragraph(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def main():
    out = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 150
    stage = os.path.join(out, "stage")
    os.makedirs(stage, exist_ok=True)
    os.makedirs(os.path.join(out, "doc"), exist_ok=True)
    rng = random.Random(13)
    sources = []
    for i in range(count):
        paragraphs = [f"report-{i:03d}"]
        paragraphs += [paragraph(rng, rng.randint(8, 60)) for _ in range(rng.randint(5, 80))]
        if i % 5 == 0:
            paragraphs.insert(rng.randint(1, len(paragraphs)), "marker quasarbloom here")
        body = "".join(f"<text:p>{escape(p)}</text:p>" for p in paragraphs)
        path = os.path.join(stage, f"report{i:03d}.fodt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEAD + body + TAIL)
        sources.append(path)
    subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + stage + "/profile",
                    "--convert-to", "doc:MS Word 97", "--outdir", os.path.join(out, "doc")] + sources,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    made = [n for n in os.listdir(os.path.join(out, "doc")) if n.endswith(".doc")]
    if len(made) != count:
        sys.exit(f"only {len(made)} of {count} documents were converted")


if __name__ == "__main__":
    main()
