#!/usr/bin/env python3
"""make-icon.py OUT.ico SMALL.png LARGE.png: the Windows icon of the window, from the Linux
window's two images: SMALL (16 x 16, a palette PNG) becomes a 256-colour image, LARGE
(32 x 32, RGBA) a 32-bit one with its alpha. Python's standard library alone."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if depth != 8 or interlace != 0 or colour not in (3, 6):
        sys.exit(f"{path}: only 8-bit palette or RGBA images, not interlaced")
    channels = 1 if colour == 3 else 4
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                nearest = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[x] = (row[x] + nearest) & 0xFF
        rows.append(bytes(row))
        previous = row
    palette = chunks.get(b"PLTE", [b""])[0]
    alphas = chunks.get(b"tRNS", [b""])[0]
    return width, height, colour, rows, palette, alphas


def and_mask(width, height, opaque):
    """The 1-bit mask, bottom row first, rows padded to 32 bits: set where transparent."""
    stride = (width + 31) // 32 * 4
    mask = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            if not opaque(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return bytes(mask)


def header(width, height, bits, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, 0, 0, 0, colours, 0)


def paletted_image(png):
    width, height, _, rows, palette, alphas = png
    entries = len(palette) // 3
    quad = b"".join(bytes((palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0))
                    for i in range(entries)) + b"\0\0\0\0" * (256 - entries)
    pixels = b"".join(rows[y] for y in reversed(range(height)))

    def opaque(x, y):
        index = rows[y][x]
        return index >= len(alphas) or alphas[index] >= 128

    return header(width, height, 8, 256) + quad + pixels + and_mask(width, height, opaque)


def rgba_image(png):
    width, height, _, rows, _, _ = png
    pixels = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = rows[y][4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    return header(width, height, 32, 0) + bytes(pixels) + and_mask(
        width, height, lambda x, y: rows[y][4 * x + 3] >= 128)


def main():
    out, small, large = sys.argv[1:4]
    small_png, large_png = read_png(small), read_png(large)
    if small_png[2] != 3 or large_png[2] != 6:
        sys.exit("the small image must be a palette PNG, the large one RGBA")
    images = [(small_png[0], 8, paletted_image(small_png)), (large_png[0], 32,
                                                            rgba_image(large_png))]
    icon = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, image in images:
        icon += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    icon += b"".join(image for _, _, image in images)
    open(out, "wb").write(icon)


main()
