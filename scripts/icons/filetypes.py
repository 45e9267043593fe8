#!/usr/bin/env python3
"""Writes the file-type drawings of data-src/icons/ (doc.svg ... sysfile.svg).

Every file-type picture shares one design: a page with a folded corner, a small sign of the kind of
document on the page, and a coloured band with the suffix in capitals. The letters are drawn with the
stroke alphabet below, so the drawings need no font to render and look the same on every machine.

Run from anywhere: python3 scripts/icons/filetypes.py
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data-src", "icons")

# Stroke alphabet: each letter in a box 4 wide and 6 high, y downwards.
LETTERS = {
    "A": "M0,6 L2,0 L4,6 M0.75,3.9 L3.25,3.9",
    "B": "M0,3 L2.5,3 Q3.9,3 3.9,4.5 Q3.9,6 2.5,6 L0,6 L0,0 L2.3,0 Q3.6,0 3.6,1.5 Q3.6,3 2.3,3",
    "C": "M4,1 Q3.3,0 2.1,0 Q0,0 0,3 Q0,6 2.1,6 Q3.3,6 4,5",
    "D": "M0,0 L0,6 L1.7,6 Q4,6 4,3 Q4,0 1.7,0 Z",
    "E": "M4,0 L0,0 L0,6 L4,6 M0,3 L3.1,3",
    "F": "M4,0 L0,0 L0,6 M0,3 L3.1,3",
    "G": "M4,1 Q3.3,0 2.1,0 Q0,0 0,3 Q0,6 2.1,6 Q4,6 4,3.6 L2.4,3.6",
    "I": "M0.9,0 L3.1,0 M2,0 L2,6 M0.9,6 L3.1,6",
    "J": "M1.4,0 L4,0 M3.2,0 L3.2,4.3 Q3.2,6 1.6,6 Q0.3,6 0,4.7",
    "L": "M0,0 L0,6 L4,6",
    "M": "M0,6 L0,0 L2,4 L4,0 L4,6",
    "N": "M0,6 L0,0 L4,6 L4,0",
    "O": "M2,0 Q4,0 4,3 Q4,6 2,6 Q0,6 0,3 Q0,0 2,0 Z",
    "P": "M0,6 L0,0 L2.4,0 Q4,0 4,1.7 Q4,3.4 2.4,3.4 L0,3.4",
    "R": "M0,6 L0,0 L2.4,0 Q4,0 4,1.7 Q4,3.4 2.4,3.4 L0,3.4 M2,3.4 L4,6",
    "S": "M3.9,0.9 Q3.3,0 2,0 Q0.1,0 0.1,1.6 Q0.1,3 2,3 Q3.9,3 3.9,4.4 Q3.9,6 2,6 Q0.6,6 0,5.1",
    "T": "M0,0 L4,0 M2,0 L2,6",
    "U": "M0,0 L0,4.2 Q0,6 2,6 Q4,6 4,4.2 L4,0",
    "W": "M0,0 L0.9,6 L2,2.2 L3.1,6 L4,0",
    "X": "M0,0 L4,6 M4,0 L0,6",
    "Y": "M0,0 L2,3 L4,0 M2,3 L2,6",
    "Z": "M0,0 L4,0 L0,6 L4,6",
    "H": "M0,0 L0,6 M4,0 L4,6 M0,3 L4,3",
}

PAGE = "#ffffff"
EDGE = "#7c8591"


def label(text, cx, cy, max_width, height):
    """The text centred on (cx, cy) as stroked paths, scaled to fit max_width and height."""
    gap = 1.5
    units = len(text) * 4 + (len(text) - 1) * gap
    scale = min(max_width / units, height / 6.0)
    x0 = cx - units * scale / 2
    y0 = cy - 3 * scale
    parts = []
    for i, ch in enumerate(text):
        x = x0 + i * (4 + gap) * scale
        parts.append(
            f'<path transform="translate({x:.2f},{y0:.2f}) scale({scale:.3f})" d="{LETTERS[ch]}" '
            f'stroke-width="{2.0 / scale:.3f}"/>'
        )
    return (
        '<g fill="none" stroke="#ffffff" stroke-linecap="round" stroke-linejoin="round">'
        + "".join(parts)
        + "</g>"
    )


def sign(kind, c):
    """The small sign on the page that tells the kind of document."""
    if kind == "text":
        return (f'<g stroke="{c}" stroke-width="2.4" stroke-linecap="round">'
                '<path d="M20,14 H34 M20,20 H44 M20,26 H44 M20,32 H38"/></g>')
    if kind == "sheet":
        return (f'<g fill="none" stroke="{c}" stroke-width="1.8"><rect x="19" y="13" width="26" height="20"/>'
                '<path d="M19,19.7 H45 M19,26.3 H45 M27.7,13 V33 M36.3,13 V33"/></g>'
                f'<rect x="19" y="13" width="26" height="6.7" fill="{c}" opacity="0.35"/>')
    if kind == "slide":
        return (f'<rect x="18" y="12" width="28" height="20" rx="1.5" fill="none" stroke="{c}" stroke-width="2"/>'
                f'<path d="M27,22 L27,16 A6,6 0 1 1 21,22 Z" fill="{c}"/>'
                f'<path d="M35,18 H42 M35,22 H42 M35,26 H40" stroke="{c}" stroke-width="1.8" stroke-linecap="round"/>')
    if kind == "pdf":
        return (f'<path d="M21,32 C25,25 28,14 30,13 C32,12 33,17 30,22 C27,27 22,31 21,32 Z '
                f'M26,26 C32,23 40,23 43,26 C45,28 40,29 35,26" fill="none" stroke="{c}" stroke-width="2.2" '
                'stroke-linejoin="round" stroke-linecap="round"/>')
    if kind == "book":
        return (f'<g fill="none" stroke="{c}" stroke-width="2" stroke-linejoin="round">'
                '<path d="M32,16 C28,13 23,13 18,14 V32 C23,31 28,31 32,34 C36,31 41,31 46,32 V14 C41,13 36,13 32,16 Z"/>'
                '<path d="M32,16 V34"/></g>')
    if kind == "image":
        return (f'<rect x="18" y="12" width="28" height="21" rx="2" fill="{c}" opacity="0.18"/>'
                f'<circle cx="38.5" cy="18" r="3.2" fill="{c}"/>'
                f'<path d="M18,33 L27,21 L33,28 L37,24 L46,33 Z" fill="{c}"/>'
                f'<rect x="18" y="12" width="28" height="21" rx="2" fill="none" stroke="{c}" stroke-width="1.8"/>')
    if kind == "json":
        return (f'<g fill="none" stroke="{c}" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round">'
                '<path d="M26,12 C22,12 23,17 23,19 C23,21 22,22 20,22.5 C22,23 23,24 23,26 C23,28 22,33 26,33"/>'
                '<path d="M38,12 C42,12 41,17 41,19 C41,21 42,22 44,22.5 C42,23 41,24 41,26 C41,28 42,33 38,33"/>'
                f'</g><circle cx="32" cy="22.5" r="2" fill="{c}"/>')
    if kind == "conf":
        return gear(32, 22.5, 10, 7, 8, c) + f'<circle cx="32" cy="22.5" r="3.2" fill="{PAGE}"/>'
    if kind == "yaml":
        return (f'<g stroke="{c}" stroke-width="2.4" stroke-linecap="round">'
                '<path d="M19,14 H30 M24,20 H40 M24,26 H44 M19,32 H34"/></g>'
                f'<g fill="{c}"><circle cx="20" cy="20" r="1.4"/><circle cx="20" cy="26" r="1.4"/></g>')
    if kind == "subtitle":
        return (f'<rect x="17" y="12" width="30" height="21" rx="2" fill="{c}" opacity="0.18"/>'
                f'<path d="M27,16 L37,22 L27,28 Z" fill="{c}"/>'
                f'<path d="M20,30.5 H44" stroke="{c}" stroke-width="2.2" stroke-linecap="round"/>')
    if kind == "markdown":
        return (f'<rect x="17" y="13" width="30" height="19" rx="2.5" fill="none" stroke="{c}" stroke-width="2"/>'
                f'<path d="M21,28 V18 L25,23 L29,18 V28 M37,18 V27 M33.5,24 L37,28 L40.5,24" fill="none" '
                f'stroke="{c}" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>')
    if kind == "archive":
        # a zip fastener down the page, with its pull
        teeth = "".join(f'<rect x="{29 if i % 2 else 32}" y="{11 + i * 3}" width="3" height="2" fill="{c}"/>'
                        for i in range(6))
        return (teeth + f'<rect x="28.5" y="29" width="7" height="6" rx="1.2" fill="none" stroke="{c}" '
                'stroke-width="1.8"/>')
    if kind == "web":
        return (f'<g fill="none" stroke="{c}" stroke-width="1.8"><circle cx="32" cy="22.5" r="10"/>'
                '<ellipse cx="32" cy="22.5" rx="4.5" ry="10"/><path d="M22,22.5 H42 M23.5,17 H40.5 M23.5,28 H40.5"/>'
                '</g>')
    if kind == "help":
        return (f'<circle cx="32" cy="22.5" r="10.5" fill="none" stroke="{c}" stroke-width="2"/>'
                f'<path d="M28,19.5 Q28,15.5 32,15.5 Q36,15.5 36,19 Q36,21.5 32.5,23 L32,25.5" fill="none" '
                f'stroke="{c}" stroke-width="2.2" stroke-linecap="round"/><circle cx="32" cy="29" r="1.4" fill="{c}"/>')
    if kind == "system":
        return gear(32, 22.5, 11, 8, 8, c) + f'<circle cx="32" cy="22.5" r="3.6" fill="{PAGE}"/>'
    raise ValueError(kind)


def gear(cx, cy, r_out, r_in, teeth, colour):
    import math
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if (i % 4) in (1, 2) else r_in
        pts.append(f"{cx + r * math.cos(a):.2f},{cy + r * math.sin(a):.2f}")
    return f'<path d="M{" L".join(pts)} Z" fill="{colour}" stroke="{colour}" stroke-width="1" stroke-linejoin="round"/>'


def drawing(text, kind, colour):
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">\n'
        f'  <path d="M12,3 H41 L53,15 V61 H12 Z" fill="{PAGE}" stroke="{EDGE}" stroke-width="2" stroke-linejoin="round"/>\n'
        f'  <path d="M41,3 V15 H53 Z" fill="#d8dde4" stroke="{EDGE}" stroke-width="2" stroke-linejoin="round"/>\n'
        f'  {sign(kind, colour)}\n'
        f'  <rect x="6" y="38" width="52" height="19" rx="3.5" fill="{colour}"/>\n'
        f'  {label(text, 32, 47.5, 44, 10.5)}\n'
        '</svg>\n'
    )


# file name, band text, sign, colour
ICONS = [
    ("doc", "DOC", "text", "#2a5699"),
    ("docx", "DOCX", "text", "#2f6fd0"),
    ("wps", "WPS", "text", "#1d86c8"),
    ("xls", "XLS", "sheet", "#1e7145"),
    ("xlsx", "XLSX", "sheet", "#2e9d5b"),
    ("et", "ET", "sheet", "#3a9a3a"),
    ("ppt", "PPT", "slide", "#c2410c"),
    ("pptx", "PPTX", "slide", "#e0612a"),
    ("pdf", "PDF", "pdf", "#c81e1e"),
    ("epub", "EPUB", "book", "#7b4bb8"),
    ("mobi", "MOBI", "book", "#a0581c"),
    ("txt", "TXT", "text", "#5b6673"),
    ("md", "MD", "markdown", "#37474f"),
    ("conf", "CONF", "conf", "#6d4c41"),
    ("yaml", "YAML", "yaml", "#a1367f"),
    ("json", "JSON", "json", "#a87900"),
    ("srt", "SRT", "subtitle", "#00808c"),
    ("image", "IMG", "image", "#0b8a68"),
    ("psd", "PSD", "image", "#1b5aa6"),
    ("png", "PNG", "image", "#0e9592"),
    ("jpg", "JPG", "image", "#d97f00"),
    ("tiff", "TIFF", "image", "#5f7183"),
    ("raw", "RAW", "image", "#3f4752"),
    ("bmp", "BMP", "image", "#3b76cf"),
    ("sysfile", "FILE", "system", "#546e8a"),
    ("archive", "ZIP", "archive", "#8d6e1f"),
    ("ofd", "OFD", "text", "#b3261e"),
    ("odf", "ODF", "text", "#1a73a8"),
    ("rtf", "RTF", "text", "#4a5fa8"),
    ("mht", "MHT", "web", "#0f7b8a"),
    ("chm", "CHM", "help", "#6a4c93"),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text, kind, colour in ICONS:
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(drawing(text, kind, colour))


if __name__ == "__main__":
    main()
