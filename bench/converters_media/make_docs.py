#!/usr/bin/python3
"""Builds the document set of bench_converters_media from the shared benchmark corpus.

    /usr/bin/python3 bench/converters_media/make_docs.py --corpus CORPUS_FILES_DIR --out DIR [--books N]

Copies the corpus's PDFs, presentations and images (LibreOffice and imagemagick made them), writes Exif,
IPTC and XMP into the images with exiv2, turns N of the corpus's .docx into EPUBs with LibreOffice, and
writes N MOBI books from the corpus's text files with the fixture script's MOBI writer.
"""
import argparse
import importlib.util
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("media", os.path.join(HERE, "..", "..", "scripts", "fixtures", "media.py"))
media = importlib.util.module_from_spec(spec)
spec.loader.exec_module(media)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--books", type=int, default=30)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    files = {}
    for root, _, names in os.walk(args.corpus):
        for n in sorted(names):
            files.setdefault(os.path.splitext(n)[1], []).append(os.path.join(root, n))
    for suffix in (".pdf", ".pptx", ".jpg", ".png"):
        for f in files.get(suffix, []):
            shutil.copy(f, args.out)
    for i, f in enumerate(files.get(".jpg", []) + files.get(".png", [])):
        target = os.path.join(args.out, os.path.basename(f))
        subprocess.run(["exiv2", "-q", "-M", f"set Exif.Image.ImageDescription 图片说明 {i}",
                        "-M", "set Exif.Image.Artist Bench", "-M", f"set Iptc.Application2.Keywords 关键词{i}",
                        "-M", f"set Xmp.dc.subject 主题{i}", "mo", target], check=False)
    tmp = tempfile.mkdtemp(prefix="bench-epub-")
    try:
        docx = files.get(".docx", [])[: args.books]
        if docx:
            media.soffice(["--convert-to", "epub", "--outdir", args.out] + docx, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for i, f in enumerate(files.get(".txt", [])[: args.books]):
        with open(f, encoding="utf-8", errors="replace") as src:
            paragraphs = [p for p in src.read().split("\n") if p.strip()]
        html = "<html><head><guide></guide></head><body>" + "".join(
            f"<p>{media.esc(p)}</p>" for p in paragraphs) + "</body></html>"
        media.mobi(os.path.join(args.out, f"book{i:03d}.mobi"), html.encode("utf-8"), title=f"book{i}")


if __name__ == "__main__":
    main()
