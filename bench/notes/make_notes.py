#!/usr/bin/env python3
"""Writes N plain-text notes as people keep them, for the first-search benchmark of the text route.

    make_notes.py DIR [N]      N notes (default 10000) in N/100 folders, 1 to 24 KB each: Chinese
                               sentences mixed with English words and numbers (about a fifth ASCII),
                               .txt and .md. The keyword 鲸落 is in every fifth note. Encodings as
                               found on Chinese desktops: 80 % UTF-8, 10 % GBK, 5 % UTF-16LE without a
                               byte-order mark, 5 % UTF-8 with one.
Deterministic (seeded); every note carries a serial, so no two share a digest. Prints what it wrote
and the notes expected to hold the keyword.
"""
import os
import random
import sys

CHINESE = ("全文检索工具会把文档的文字提取出来保存在缓存里下次搜索时直接读取用户可以选择文件夹文档类型和关键词"
           "程序列出所有包含关键词的文档会议纪要今天讨论了项目进度经理说下周五完成预算报告数据分析结果")
ENGLISH = ("the report budget meeting project deadline review invoice customer summary table result "
           "analysis section chapter page data value PDF README v2.3 notes todo").split()


def sentence(rng):
    parts = []
    for _ in range(rng.randint(3, 8)):
        if rng.random() < 0.3:
            parts.append(" " + " ".join(rng.choice(ENGLISH) for _ in range(rng.randint(1, 3))) + " ")
        else:
            start = rng.randrange(len(CHINESE) - 8)
            parts.append(CHINESE[start:start + rng.randint(4, 12)])
    return "".join(parts).strip() + rng.choice("。，；！？") + ("\n" if rng.random() < 0.3 else "")


def note(rng, serial, keyword):
    size = rng.randint(1024, 24 * 1024)
    lines = ["笔记 note-%05d\n" % serial]
    total = 0
    while total < size:
        s = sentence(rng)
        lines.append(s)
        total += len(s.encode("utf-8"))
    if keyword:
        lines.insert(rng.randrange(1, len(lines)), "关于鲸落的记录。")
    return "".join(lines)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(20261218)
    folders = max(1, count // 100)
    kinds = {"utf-8": 0, "gbk": 0, "utf-16-le": 0, "utf-8-sig": 0}
    with_keyword = 0
    for i in range(count):
        folder = os.path.join(out, "n%03d" % (i % folders))
        os.makedirs(folder, exist_ok=True)
        keyword = i % 5 == 0
        with_keyword += keyword
        text = note(rng, i, keyword)
        r = rng.random()
        encoding = "utf-8" if r < 0.8 else "gbk" if r < 0.9 else "utf-16-le" if r < 0.95 else "utf-8-sig"
        kinds[encoding] += 1
        name = "note-%05d%s" % (i, ".md" if i % 4 == 0 else ".txt")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text.encode(encoding))
    print("notes: %d (%s); with the keyword 鲸落: %d" %
          (count, ", ".join("%s %d" % kv for kv in kinds.items()), with_keyword))


if __name__ == "__main__":
    main()
