#!/usr/bin/python3
"""Makes the pages of the recognition benchmark: A4 at 300 dpi, mixed Chinese and English text drawn
from fixed word lists with Noto Sans CJK SC, in three sets:

    clean-NN.png      40 pages as rendered
    degraded-NN.png   the same 40 pages with mild noise, blur and a skew of up to 2 degrees
    turned-NN.png     10 further pages turned by 90 degrees (5) or 180 degrees (5)

Each page has its text beside it (NAME.txt, the lines as drawn). markers.tsv lists 100 marker phrases
(50 Chinese, 50 English, from their own word lists so that the filler text never holds them) and the
page set each one was drawn in: two on every clean page (and so on its degraded copy), two on every
turned page.

    /usr/bin/python3 bench/ocr/make_pages.py OUT

Deterministic: a fixed seed, and Pillow's own noise generator seeded through the same random state.
"""
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_SC = 2
WIDTH, HEIGHT = 2480, 3508  # A4 at 300 dpi
MARGIN = 220
SIZE = 50  # 12-point text at 300 dpi
LINES = 22

ZH = ("预算 报告 会议 合同 发票 项目 管理 系统 数据 分析 市场 客户 服务 产品 技术 开发 测试 部署 财务 审计 "
      "人员 培训 计划 目标 质量 安全 风险 成本 采购 供应 销售 渠道 价格 利润 投资 资金 税务 法律 规定 "
      "文件 档案 标准 流程 设计 方案 调查 研究 结果 建议 年度 季度 部门 公司 总结 通知 申请 审批 记录").split()
EN = ("budget report meeting contract invoice project management system data analysis market customer "
      "service product technology development testing deployment finance audit staff training plan goal "
      "quality safety risk cost purchase supply sales channel price profit investment tax law rule file "
      "standard process design review result quarter annual department summary notice approval record").split()
ZH_MARK = "长城 黄河 熊猫 茉莉 青松 白鹭 海燕 珊瑚 琥珀 翡翠 骆驼 蝴蝶".split()
EN_MARK = "amber basalt cobalt dolphin ember falcon garnet harbor indigo juniper kestrel lagoon".split()


def markers(rng):
    zh = [a + b for a in ZH_MARK for b in ZH_MARK if a != b]
    en = [a + " " + b for a in EN_MARK for b in EN_MARK if a != b]
    rng.shuffle(zh)
    rng.shuffle(en)
    out = []
    for i in range(50):
        out += [zh[i], en[i]]
    return out


def line_text(rng, font, width):
    words = []
    while True:
        if rng.random() < 0.6:
            # Chinese words run together, as Chinese is written.
            word = "".join(rng.choice(ZH) for _ in range(rng.randint(1, 3)))
        else:
            word = " ".join(rng.choice(EN) for _ in range(rng.randint(1, 2)))
        candidate = " ".join(words + [word])
        if font.getlength(candidate) > width:
            return " ".join(words)
        words.append(word)


def render(lines, font):
    img = Image.new("L", (WIDTH, HEIGHT), 255)
    draw = ImageDraw.Draw(img)
    step = (HEIGHT - 2 * MARGIN) // LINES
    for i, line in enumerate(lines):
        draw.text((MARGIN, MARGIN + i * step), line, font=font, fill=0)
    return img


def page_lines(rng, font, marks):
    lines = [line_text(rng, font, WIDTH - 2 * MARGIN) for _ in range(LINES)]
    for k, mark in enumerate(marks):
        row = 3 + k * 9
        words = lines[row].split(" ")
        lines[row] = " ".join(words[: max(1, len(words) // 2)] + [mark])
    return lines


def degrade(img, rng):
    angle = rng.uniform(-2, 2)
    img = img.rotate(angle, resample=Image.BICUBIC, fillcolor=255)
    img = img.filter(ImageFilter.GaussianBlur(0.9))
    noise = Image.effect_noise(img.size, 18)  # centred on 128
    return ImageChops.add(img, noise, scale=1.0, offset=-128)


def save(out, name, img, lines):
    img.save(os.path.join(out, name + ".png"), dpi=(300, 300))
    with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261216)
    random.seed(20261216)
    font = ImageFont.truetype(FONT, SIZE, index=FONT_SC)
    marks = markers(rng)
    rows = []
    for n in range(40):
        pm = marks[2 * n: 2 * n + 2]
        lines = page_lines(rng, font, pm)
        img = render(lines, font)
        save(out, "clean-%02d" % (n + 1), img, lines)
        save(out, "degraded-%02d" % (n + 1), degrade(img, rng), lines)
        rows += [(m, "clean-%02d" % (n + 1)) for m in pm]
    for n in range(10):
        pm = marks[80 + 2 * n: 82 + 2 * n]
        lines = page_lines(rng, font, pm)
        img = render(lines, font)
        img = img.rotate(180) if n % 2 else img.rotate(-90, expand=True)
        save(out, "turned-%02d" % (n + 1), img, lines)
        rows += [(m, "turned-%02d" % (n + 1)) for m in pm]
    with open(os.path.join(out, "markers.tsv"), "w", encoding="utf-8") as f:
        for mark, page in rows:
            f.write(mark + "\t" + page + "\n")


if __name__ == "__main__":
    main()
