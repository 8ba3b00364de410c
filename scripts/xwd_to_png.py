#!/usr/bin/env python3
"""Converts an XWD screen dump (such as the frame buffer file that
`Xvfb -fbdir DIR` keeps as DIR/Xvfb_screen0) of a 24- or 32-bit TrueColor
screen into a PNG, with nothing but the Python standard library.

Usage: scripts/xwd_to_png.py SCREEN.xwd OUT.png
"""
import struct
import sys
import zlib


def shift_of(mask):
    s = 0
    while mask and not mask & 1:
        mask >>= 1
        s += 1
    return s


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or bpp not in (24, 32):
        sys.exit("unsupported XWD: version %d, %d bits per pixel" % (version, bpp))
    pixels = header_size + 12 * ncolors
    step = bpp // 8
    order = "<" if byte_order == 0 else ">"
    shifts = [shift_of(m) for m in masks]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        row = data[pixels + y * bytes_per_line: pixels + (y + 1) * bytes_per_line]
        for x in range(width):
            chunk = row[x * step: x * step + step]
            v = struct.unpack(order + "I", chunk + b"\0" * (4 - step) if order == "<" else b"\0" * (4 - step) + chunk)[0]
            raw += bytes(((v & m) >> s) & 0xFF for m, s in zip(masks, shifts))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main()
