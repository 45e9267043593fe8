#!/usr/bin/env python3
"""Makes the large-folder benchmark: N plain-text notes (100 000 by default, about 15 KB each) in
folders of 1000, four in five UTF-8 and one in five GBK, Chinese and English mixed, each with a line of
its own so that no two share a digest.

Keywords planted for the benchmark (none of their characters occur in the filler text):
  rare     "鲲鹏计划书" in exactly 3 files, "quasarvolt" in the same 3
  common   "季度预算" in 5 % of the files
  one      "鹮" (one Chinese character) in 1 % of the files

usage: gen_scale.py OUT_DIR [N]     (writes OUT_DIR/notes/dNNN/note-NNNNNN.txt; a few minutes for 100 000)
"""
import os
import random
import sys

RARE_ZH, RARE_EN, COMMON, ONE = "鲲鹏计划书", "quasarvolt", "季度预算", "鹮"

# Filler: common characters and words only (all in GBK), none of the planted keywords' characters.
ZH = ("的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面"
      "而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性"
      "好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第"
      "向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管"
      "特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处")
for ch in RARE_ZH + COMMON + ONE:
    ZH = ZH.replace(ch, "")
EN = ("report meeting budget review project schedule update summary customer contract invoice design "
      "network server storage policy training quality release version support account travel office "
      "market product research analysis result method sample figure table section chapter note draft").split()


def paragraph(rng):
    parts = []
    for _ in range(rng.randint(6, 14)):
        if rng.random() < 0.7:
            parts.append("".join(rng.choice(ZH) for _ in range(rng.randint(8, 30))) + "。")
        else:
            parts.append(" ".join(rng.choice(EN) for _ in range(rng.randint(5, 14))) + ". ")
    return "".join(parts)


def main():
    out = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(27)
    pool = [paragraph(rng) for _ in range(3000)]
    rare = set(rng.sample(range(n), 3))
    for i in range(n):
        folder = os.path.join(out, "notes", "d%03d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        paras = [rng.choice(pool) for _ in range(rng.randint(6, 30))]
        head = "笔记 %06d 编号 %d\n" % (i, rng.getrandbits(48))
        if i in rare:
            paras.insert(rng.randint(0, len(paras)), "附件：%s（%s）" % (RARE_ZH, RARE_EN))
        if i % 20 == 7:
            paras.insert(rng.randint(0, len(paras)), "本季度预算已经审核。")
        if i % 100 == 42:
            paras.insert(rng.randint(0, len(paras)), "湖边有一只鹮。")
        text = head + "\r\n".join(paras) + "\r\n"
        encoding = "gbk" if i % 5 == 4 else "utf-8"
        with open(os.path.join(folder, "note-%06d.txt" % i), "wb") as f:
            f.write(text.encode(encoding))


if __name__ == "__main__":
    main()
