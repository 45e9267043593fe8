#!/usr/bin/env python3
"""Writes a deterministic corpus of plain-text files for the engine benchmarks.

    gen_text_corpus.py --out DIR [--files N] [--seed S]     N text files (.txt and .md) in N/30 folders,
                                                            2 to 60 KB each, mixed English and Chinese,
                                                            the marker 'quasarbloom' in about 10%.
    gen_text_corpus.py --big FILE --mb M                    one text file of M MiB (lines of mixed text,
                                                            the marker 'needle' once near the end).
Every file carries a unique serial, so no two files share a digest.
"""
import argparse
import os
import random

WORDS = ("the of and to in is report budget meeting project figure total quarter review invoice customer "
         "summary table result analysis section chapter page data value 文档 检索 关键词 缓存 项目 报告 "
         "预算 会议 数据 结果 分析 章节").split()


def paragraph(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def corpus(out, files, seed):
    rng = random.Random(seed)
    folders = max(1, files // 30)
    for i in range(files):
        folder = os.path.join(out, "f%03d" % (i % folders), "sub%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        lines = ["serial lumadoc-%05d" % i]
        size = rng.randint(2_000, 60_000)
        while sum(len(l) for l in lines) < size:
            lines.append(paragraph(rng, rng.randint(8, 30)))
        if rng.random() < 0.10:
            lines.insert(rng.randrange(1, len(lines)), "quasarbloom " + paragraph(rng, 5))
        ext = ".md" if i % 5 == 0 else ".txt"
        with open(os.path.join(folder, "doc%05d%s" % (i, ext)), "w", encoding="utf-8", newline="\r\n" if i % 2 else "\n") as f:
            f.write("\n".join(lines) + "\n")


def big(path, mb, seed):
    rng = random.Random(seed)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    block = "\n".join(paragraph(rng, 20) for _ in range(2000)) + "\n"
    data = block.encode("utf-8")
    target = mb * 1024 * 1024
    with open(path, "wb") as f:
        written = 0
        while written + len(data) < target - 1024:
            f.write(data)
            written += len(data)
        tail = ("needle at the end\n" + "x" * target).encode("ascii")[: target - written]
        f.write(tail)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out")
    p.add_argument("--files", type=int, default=3000)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--big")
    p.add_argument("--mb", type=int, default=150)
    a = p.parse_args()
    if a.big:
        big(a.big, a.mb, a.seed)
    if a.out:
        corpus(a.out, a.files, a.seed)


if __name__ == "__main__":
    main()
