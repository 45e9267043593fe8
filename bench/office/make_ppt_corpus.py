#!/usr/bin/env python3
"""Makes N PowerPoint 97 presentations (3 to 12 slides of Chinese and English text each) in OUT/ppt,
deterministically, through one LibreOffice batch conversion of flat OpenDocument files.
Usage: make_ppt_corpus.py OUT [N]"""
import os
import random
import subprocess
import sys

WORDS = ("全文 检索 文档 缓存 幻灯片 演示 报告 季度 销售 目标 计划 总结 project budget review "
         "quarter target summary meeting roadmap customer product release").split()

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
        'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
        'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">'
        '<office:body><office:presentation>')
TAIL = '</office:presentation></office:body></office:document>'


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def main():
    out = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    stage = os.path.join(out, "stage")
    os.makedirs(stage, exist_ok=True)
    os.makedirs(os.path.join(out, "ppt"), exist_ok=True)
    rng = random.Random(7)
    sources = []
    for i in range(count):
        pages = []
        for s in range(rng.randint(3, 12)):
            body = "".join(f"<text:p>{sentence(rng, rng.randint(4, 14))}</text:p>"
                           for _ in range(rng.randint(2, 6)))
            pages.append(
                f'<draw:page draw:name="p{s + 1}">'
                '<draw:frame svg:x="1cm" svg:y="1cm" svg:width="25cm" svg:height="3cm"><draw:text-box>'
                f'<text:p>deck-{i:03d} slide {s + 1}</text:p></draw:text-box></draw:frame>'
                '<draw:frame svg:x="1cm" svg:y="5cm" svg:width="20cm" svg:height="12cm"><draw:text-box>'
                f'{body}</draw:text-box></draw:frame></draw:page>')
        path = os.path.join(stage, f"deck{i:03d}.fodp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEAD + "".join(pages) + TAIL)
        sources.append(path)
    subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + stage + "/profile",
                    "--convert-to", "ppt:MS PowerPoint 97", "--outdir", os.path.join(out, "ppt")] + sources,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
