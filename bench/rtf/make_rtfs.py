#!/usr/bin/python3
"""Writes the RTF documents the RTF benchmark reads:
  lo-NN.rtf     .docx files of mixed Chinese and English paragraphs and a table (python3-docx), saved as RTF
                by LibreOffice in one call;
  word-NN.rtf   the same text as Word writes it on Chinese Windows: \\ansicpg936, GBK bytes as \\'hh;
  big.rtf       one large document of the second kind (about 8 MB).
    /usr/bin/python3 bench/rtf/make_rtfs.py --out /tmp/rtfdocs [--count 40]
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile

import docx

WORDS_ZH = ("全文检索 文档 内容 发票 合同 会议纪要 预算 报告 项目 进度 数据 分析 结论 建议 "
            "春眠不觉晓 处处闻啼鸟 夜来风雨声 花落知多少").split()
WORDS_EN = "search index document budget meeting report project data analysis the of and to".split()


def paragraphs(rng, count):
    out = []
    for _ in range(count):
        words = [rng.choice(WORDS_ZH if rng.random() < 0.6 else WORDS_EN) for _ in range(rng.randint(8, 40))]
        out.append(" ".join(words) + "。")
    return out


def gbk(text):
    return "".join("\\'%02x" % b if b >= 0x80 else chr(b) for b in text.encode("gbk"))


def word_rtf(paras):
    head = ("{\\rtf1\\ansi\\ansicpg936\\uc2\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
            "{\\f13\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}{\\colortbl;\\red0\\green0\\blue0;}"
            "{\\stylesheet{\\f13 Normal;}}{\\info{\\author bench}}")
    body = "".join("\\pard\\plain \\ql \\f13\\fs21 {\\rtlch\\fcs1 \\af0 \\ltrch\\fcs0 \\f13 " + gbk(p) + "}\\par\n"
                   for p in paras)
    return head + body + "}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=40)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(24)
    with tempfile.TemporaryDirectory() as tmp:
        sources = []
        for i in range(args.count):
            paras = paragraphs(rng, rng.randint(5, 120))
            d = docx.Document()
            for p in paras:
                d.add_paragraph(p)
            t = d.add_table(rows=3, cols=3)
            for r in range(3):
                for c in range(3):
                    t.cell(r, c).text = rng.choice(WORDS_ZH)
            src = os.path.join(tmp, "lo-%02d.docx" % i)
            d.save(src)
            sources.append(src)
            with open(os.path.join(args.out, "word-%02d.rtf" % i), "w", encoding="ascii") as f:
                f.write(word_rtf(paras))
        profile = tempfile.mkdtemp(prefix="lo-profile-")
        try:
            subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to",
                            "rtf", "--outdir", args.out] + sources, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
    with open(os.path.join(args.out, "big.rtf"), "w", encoding="ascii") as f:
        f.write(word_rtf(paragraphs(rng, 40000)))


if __name__ == "__main__":
    main()
