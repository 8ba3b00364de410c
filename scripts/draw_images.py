#!/usr/bin/env python3
"""Draws the desktop application's images into app/res/images/ as XPM files.

The toolbar pictures are pixel art kept below, one 16 x 16 grid per button in
button order; they are joined into one strip. The application icon (32 x 32 and
16 x 16) and the about box's logo (120 x 53) are drawn from simple shapes.

Usage: scripts/draw_images.py [--preview DIR]   (--preview also writes PNG
copies, enlarged eight times, for looking at the pixels)
"""
import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "app", "res", "images")

# Palette: one character per colour; '.' is transparent.
PALETTE = {
    ".": None,
    "k": "#000000",
    "w": "#FFFFFF",
    "r": "#D81010",
    "m": "#C818C8",
    "y": "#F8D848",
    "Y": "#D8A820",
    "o": "#806010",
    "b": "#2060E0",
    "B": "#103890",
    "c": "#70B8F0",
    "g": "#B0B0B0",
    "G": "#606060",
    "l": "#E0E0E0",
    "n": "#189818",
    "s": "#8A5A2A",
    "e": "#F4E8DC",
}

FOLDER = [
    "................",
    "................",
    ".oooo...........",
    "oYYYYo..........",
    "oYYYYYoooooooo..",
    "oYYYYYYYYYYYYo..",
    "oYYYoooooooooooo",
    "oYYoyyyyyyyyyyyo",
    "oYoyyyyyyyyyyyo.",
    "oYoyyyyyyyyyyyo.",
    "ooyyyyyyyyyyyo..",
    "ooyyyyyyyyyyyo..",
    "oyyyyyyyyyyyo...",
    "ooooooooooooo...",
    "................",
    "................",
]

PAGE = [
    "................",
    "..GGGGGGGG......",
    "..GwwwwwwGG.....",
    "..GwwwwwwGwG....",
    "..GwwwwwwGwwG...",
    "..GwwwwwwGGGGG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GwwwwwwwwwwG..",
    "..GGGGGGGGGGGG..",
    "................",
]

FLOPPY = [
    "................",
    ".BBBBBBBBBBBBBB.",
    ".BbwwwwwwwwwwbB.",
    ".BbwggggggggwbB.",
    ".BbwwwwwwwwwwbB.",
    ".BbwggggggggwbB.",
    ".BbwwwwwwwwwwbB.",
    ".BbbbbbbbbbbbbB.",
    ".BbbbbbbbbbbbbB.",
    ".BbbllllllllbbB.",
    ".BbbllGGllllbbB.",
    ".BbbllGGllllbbB.",
    ".BbbllGGllllbbB.",
    ".BbbllllllllbbB.",
    ".BBBBBBBBBBBBBB.",
    "................",
]

FUNNEL = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kwcccccccccccck",
    "..kwcccccccccck.",
    "...kcccccccck...",
    "....kcccccck....",
    ".....kcccck.....",
    "......kcck......",
    "......kcck......",
    "......kcck......",
    "......kcck......",
    "......kcck......",
    "......kcck......",
    "......kkkk......",
    "................",
    "................",
]

QUESTION = [
    "................",
    ".....bbbbbb.....",
    "....bbbbbbbb....",
    "...bbb....bbb...",
    "...bbb....bbb...",
    "..........bbb...",
    ".........bbb....",
    "........bbb.....",
    ".......bbb......",
    ".......bbb......",
    ".......bbb......",
    "................",
    ".......bbb......",
    ".......bbb......",
    "................",
    "................",
]

LETTER_H = [
    "................",
    "................",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkkkkkkkkk...",
    "...kkkkkkkkkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "...kkk....kkk...",
    "................",
    "................",
]

# Glyphs of the two matching labels, ten rows high, strokes two pixels wide.
GLYPHS = {
    "1": [".##", "###", ".##", ".##", ".##", ".##", ".##", ".##", ".##", ".##"],
    ":": ["..", "..", "##", "##", "..", "..", "##", "##", "..", ".."],
    "N": ["##...##", "###..##", "###..##", "##.#.##", "##.#.##",
          "##.#.##", "##.#.##", "##..###", "##..###", "##...##"],
}


def blank(w, h):
    return [["."] * w for _ in range(h)]


def grid(rows):
    assert all(len(r) == len(rows[0]) for r in rows), rows
    return [list(r) for r in rows]


def overlay(img, art, x0, y0):
    for y, row in enumerate(art):
        for x, c in enumerate(row):
            if c != ".":
                img[y0 + y][x0 + x] = c


def rect(img, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = c


def label(text, colour):
    img = blank(16, 16)
    glyphs = [GLYPHS[ch] for ch in text]
    width = sum(len(g[0]) for g in glyphs) + len(glyphs) - 1
    x = (16 - width) // 2
    for g in glyphs:
        overlay(img, [row.replace("#", colour) for row in g], x, 3)
        x += len(g[0]) + 1
    return img


def folder_with_arrow():
    img = blank(16, 16)
    overlay(img, FOLDER[2:14], 0, 4)
    arrow = [
        "....B...",
        "....BB..",
        "BBBBBbB.",
        "BbbbbbbB",
        "BBBBBbB.",
        "....BB..",
        "....B...",
    ]
    overlay(img, arrow, 8, 0)
    return img


def page_with_play():
    img = grid(PAGE)
    for i, w in enumerate([1, 2, 3, 4, 5, 4, 3, 2, 1]):
        rect(img, 5, 5 + i, 5 + w - 1, 5 + i, "n")
    return img


def bar_chart():
    img = blank(16, 16)
    rect(img, 1, 1, 1, 14, "k")
    rect(img, 1, 14, 15, 14, "k")
    for x, top, c in [(3, 8, "b"), (6, 3, "n"), (9, 10, "r"), (12, 6, "Y")]:
        rect(img, x, top, x + 1, 13, c)
    return img


def toolbar_images():
    return [
        label("1:1", "r"),
        label("1:N", "m"),
        grid(FOLDER),
        folder_with_arrow(),
        grid(PAGE),
        grid(FLOPPY),
        grid(FUNNEL),
        page_with_play(),
        bar_chart(),
        grid(LETTER_H),
        grid(QUESTION),
    ]


def eye(w, h, cx, cy, rx, ry, iris, pupil):
    """An eye: almond outline, white, brown iris ring, black pupil, one glint."""
    img = blank(w, h)
    for y in range(h):
        for x in range(w):
            px, py = x + 0.5 - cx, y + 0.5 - cy
            # Almond: two circular arcs meeting at the corners (cx +- rx, cy).
            rr = (rx * rx + ry * ry) / (2 * ry)
            inside = (math.hypot(px, py + (rr - ry)) <= rr and math.hypot(px, py - (rr - ry)) <= rr)
            if not inside:
                continue
            d = math.hypot(px, py)
            if d <= pupil:
                img[y][x] = "k"
            elif d <= iris:
                img[y][x] = "s"
            else:
                img[y][x] = "e"
    # Outline: any eye pixel with a transparent 4-neighbour.
    edge = []
    for y in range(h):
        for x in range(w):
            if img[y][x] == ".":
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < w and 0 <= ny < h) or img[ny][nx] == ".":
                    edge.append((x, y))
                    break
    for x, y in edge:
        img[y][x] = "B"
    g = max(1, int(pupil * 0.5))
    gx, gy = int(cx - pupil * 0.6), int(cy - pupil * 0.6)
    rect(img, gx, gy, gx + g - 1, gy + g - 1, "w")
    return img


# A 5 x 7 font for the logo's word.
FONT5 = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "V": ["#...#", "#...#", "#...#", ".#.#.", ".#.#.", ".#.#.", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
}


def text(img, word, x, y, scale, colour):
    for ch in word:
        g = FONT5[ch]
        for gy, row in enumerate(g):
            for gx, c in enumerate(row):
                if c == "#":
                    rect(img, x + gx * scale, y + gy * scale, x + (gx + 1) * scale - 1, y + (gy + 1) * scale - 1, colour)
        x += (len(g[0]) + 1) * scale


def logo():
    img = blank(120, 53)
    overlay(img, eye(44, 30, 22, 15, 21, 13, 10, 4.5), 2, 11)
    text(img, "TARVEX", 48, 12, 2, "B")
    text(img, "IRIS", 48, 32, 1, "s")
    return img


def app_icon(size):
    if size == 16:
        return eye(16, 16, 8, 8, 7.6, 5.2, 4.2, 2.0)
    return eye(32, 32, 16, 16, 15.5, 10.5, 8.5, 3.8)


def write_xpm(path, name, img):
    used = sorted({c for row in img for c in row})
    lines = ["/* XPM */", "/* Drawn by scripts/draw_images.py; edit the script, not this file. */",
             "static const char *%s[] = {" % name,
             '"%d %d %d 1",' % (len(img[0]), len(img), len(used))]
    for c in used:
        lines.append('"%s c %s",' % (c, PALETTE[c] or "None"))
    for i, row in enumerate(img):
        lines.append('"%s"%s' % ("".join(row), "," if i + 1 < len(img) else ""))
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_png(path, img, scale):
    h, w = len(img) * scale, len(img[0]) * scale
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            c = PALETTE[img[y // scale][x // scale]]
            if c is None:
                raw += b"\xc0\xc0\xc0"  # the toolbar's face
            else:
                raw += bytes.fromhex(c[1:])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    preview = None
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview = sys.argv[2]
        os.makedirs(preview, exist_ok=True)
    strip = blank(16 * 11, 16)
    for i, art in enumerate(toolbar_images()):
        assert len(art) == 16 and all(len(r) == 16 for r in art)
        overlay(strip, art, 16 * i, 0)
    images = {"toolbar": strip, "main32": app_icon(32), "main16": app_icon(16), "logo": logo()}
    os.makedirs(OUT, exist_ok=True)
    for name, img in images.items():
        write_xpm(os.path.join(OUT, name + ".xpm"), name, img)
        if preview:
            write_png(os.path.join(preview, name + ".png"), img, 8 if name != "logo" else 4)


if __name__ == "__main__":
    main()
