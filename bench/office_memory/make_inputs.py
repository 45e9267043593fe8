#!/usr/bin/python3
"""Makes the large inputs of the .docx/.pptx memory and zip-bomb benchmarks (never committed):
    /usr/bin/python3 bench/office_memory/make_inputs.py OUTDIR

text.docx      about 147 MB of text in paragraphs of eight short runs (about 210 MB of XML), under 1 MB
               compressed
elements.docx  a document.xml of about 200 MB of small repeated elements (little text)
deck.pptx      2 000 slides of ordinary titles, bullets and a table: a real, large deck
bigslide.pptx  one slide of about 60 MB of XML (many text boxes)
bomb.pptx      5 000 slides of about 130 KB of XML each (650 MB inflated), under 5 MB compressed
bomb-lying.pptx  the same, with headers that claim each slide inflates to 1 000 bytes
"""
import os
import struct
import sys
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
P_NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        f'xmlns:r="{DOC_REL}" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
    'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
    'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>')

SENTENCES = [
    "全文检索把每个文档的文字抽取出来，按内容的摘要缓存，再在缓存里查找关键词。",
    "The quarterly report lists revenue, costs and the targets for the next period in detail.",
    "季度销售目标已经完成百分之八十七，剩余部分计划在下个月的推广活动中补足。",
    "Each paragraph of this generated document repeats a few sentences so that it compresses well.",
    "客户反馈主要集中在安装步骤、界面文字和搜索速度三个方面，需要逐项改进。",
    "Roadmap: faster indexing, smaller cache, better preview of very large documents.",
]


def package_rels(target):
    return (f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}"><Relationship Id="rId1" '
            f'Type="{DOC_REL}/officeDocument" Target="{target}"/></Relationships>')


def docx(path, chunks):
    """chunks: an iterable of XML pieces of the body, written as they come."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", package_rels("word/document.xml"))
        with z.open("word/document.xml", "w", force_zip64=True) as f:
            f.write(f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {W}><w:body>'.encode())
            for chunk in chunks:
                f.write(chunk.encode())
            f.write(b"<w:sectPr/></w:body></w:document>")


def text_chunks(total):
    """Paragraphs of eight runs of one sentence each, about `total` bytes of text in all."""
    written = 0
    n = 0
    while written < total:
        parts = []
        for _ in range(100):
            runs = [SENTENCES[(n + k) % len(SENTENCES)] for k in range(8)]
            parts.append("<w:p>" + "".join(f"<w:r><w:rPr><w:b/></w:rPr><w:t>{r}</w:t></w:r>" for r in runs) + "</w:p>")
            written += sum(len(r.encode()) for r in runs) + 1
            n += 1
        yield "".join(parts)


def element_chunks(total):
    element = ('<w:p><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:b/><w:i/>'
               '</w:rPr><w:t>x</w:t></w:r><w:r><w:tab/></w:r><w:bookmarkStart w:id="0" w:name="b"/>'
               '<w:bookmarkEnd w:id="0"/></w:p>')
    block = element * 1000
    for _ in range(total // len(block)):
        yield block


def text_box(i, text):
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{i}" name="Text {i}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>'
            '<p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>'
            + "".join(f'<a:p><a:r><a:rPr lang="zh-CN"/><a:t>{t}</a:t></a:r></a:p>' for t in text)
            + '</p:txBody></p:sp>')


def table(rows):
    cells = "".join("<a:tr h=\"370840\">" + "".join(
        f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>{c}</a:t></a:r></a:p></a:txBody><a:tcPr/></a:tc>'
        for c in row) + "</a:tr>" for row in rows)
    return ('<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="99" name="Table"/><p:cNvGraphicFramePr/><p:nvPr/>'
            '</p:nvGraphicFramePr><p:xfrm><a:off x="0" y="0"/><a:ext cx="1" cy="1"/></p:xfrm><a:graphic>'
            '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr/>'
            f'<a:tblGrid><a:gridCol w="1"/><a:gridCol w="1"/><a:gridCol w="1"/></a:tblGrid>{cells}</a:tbl>'
            '</a:graphicData></a:graphic></p:graphicFrame>')


def slide(shapes):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {P_NS}><p:cSld><p:spTree>'
            '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
            + shapes + '</p:spTree></p:cSld></p:sld>')


def pptx(path, count, slide_of):
    """slide_of(n) gives the XML of slide n (from 1), or writes it piecewise when it returns a generator."""
    ids = "".join(f'<p:sldId id="{255 + n}" r:id="rId{n}"/>' for n in range(1, count + 1))
    rels = "".join(f'<Relationship Id="rId{n}" Type="{DOC_REL}/slide" Target="slides/slide{n}.xml"/>'
                   for n in range(1, count + 1))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", package_rels("ppt/presentation.xml"))
        z.writestr("ppt/presentation.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   f'<p:presentation {P_NS}><p:sldIdLst>{ids}</p:sldIdLst></p:presentation>')
        z.writestr("ppt/_rels/presentation.xml.rels",
                   f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">{rels}</Relationships>')
        for n in range(1, count + 1):
            content = slide_of(n)
            if isinstance(content, str):
                z.writestr(f"ppt/slides/slide{n}.xml", content)
            else:
                with z.open(f"ppt/slides/slide{n}.xml", "w", force_zip64=True) as f:
                    for piece in content:
                        f.write(piece.encode())


def deck_slide(n):
    s = SENTENCES
    bullets = [f"{s[(n + k) % len(s)]} ({n}.{k})" for k in range(6)]
    rows = [[f"第{n}行{c}", s[(n + c) % len(s)][:12], str(n * c)] for c in range(4)]
    return slide(text_box(2, [f"第 {n} 张幻灯片 Slide {n}"]) + text_box(3, bullets) + table(rows))


def big_slide(total):
    yield slide("")[: slide("").index("</p:spTree>")]
    written = 0
    i = 2
    while written < total:
        shapes = "".join(text_box(i + k, [SENTENCES[(i + k) % len(SENTENCES)], f"box {i + k}"]) for k in range(200))
        written += len(shapes.encode())
        i += 200
        yield shapes
    yield "</p:spTree></p:cSld></p:sld>"


def claim_small_sizes(source, target, claimed=1000):
    """A copy of `source` whose slide headers (local and central) claim `claimed` inflated bytes."""
    data = bytearray(open(source, "rb").read())
    for signature, size_at, name_len_at, name_at in ((b"PK\x03\x04", 22, 26, 30), (b"PK\x01\x02", 24, 28, 46)):
        at = data.find(signature)
        while at >= 0:
            name_len = struct.unpack_from("<H", data, at + name_len_at)[0]
            name = bytes(data[at + name_at:at + name_at + name_len])
            if name.startswith(b"ppt/slides/slide"):
                struct.pack_into("<I", data, at + size_at, claimed)
            at = data.find(signature, at + 4)
    with open(target, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    docx(os.path.join(out, "text.docx"), text_chunks(147 * 1000 * 1000))
    docx(os.path.join(out, "elements.docx"), element_chunks(200 * 1000 * 1000))
    pptx(os.path.join(out, "deck.pptx"), 2000, deck_slide)
    pptx(os.path.join(out, "bigslide.pptx"), 1, lambda n: big_slide(60 * 1000 * 1000))
    bomb_slide = slide(text_box(2, ["炸弹 bomb"] * 2000))  # about 130 KB, the same on every slide
    pptx(os.path.join(out, "bomb.pptx"), 5000, lambda n: bomb_slide)
    claim_small_sizes(os.path.join(out, "bomb.pptx"), os.path.join(out, "bomb-lying.pptx"))
    for name in sorted(os.listdir(out)):
        p = os.path.join(out, name)
        with zipfile.ZipFile(p) as z:
            inflated = sum(i.file_size for i in z.infolist())
        print(f"{name:16} {os.path.getsize(p) / 1e6:8.2f} MB  claims to inflate to {inflated / 1e6:8.1f} MB")


if __name__ == "__main__":
    main()
