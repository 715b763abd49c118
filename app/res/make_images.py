#!/usr/bin/python3
"""Draws the program's bitmaps and icon and writes them as .bmp and .ico files.

Deterministic: the same ImageMagick and DejaVu fonts give the same bytes. Text is rendered by
ImageMagick `convert` into grey masks; everything else (gradients, colour reduction, the file
formats) is done here, so every file has exactly the size and depth the resources need:

  res/about.bmp          363 x 237, 8 bits per pixel (the About box)
  res/banner.bmp         579 x 48, 24 bits per pixel (main dialog)
  res/banner_wide.bmp    640 x 37, 24 bits per pixel (spare banner)
  res/manual_banner.bmp  688 x 57, 24 bits per pixel (manual)
  res/sandivo.ico        32 x 32 and 16 x 16, 16 colours each

Run from app/res: /usr/bin/python3 make_images.py
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "res")

DARK = (16, 52, 110)
LIGHT = (74, 130, 200)
ACCENT = (232, 176, 32)
WHITE = (255, 255, 255)


def text_mask(text, font, size):
    """Renders text white on black; returns (width, height, rows of 0..255)."""
    pgm = subprocess.run(
        ["convert", "-background", "black", "-fill", "white", "-font", font,
         "-pointsize", str(size), "label:" + text, "-depth", "8", "pgm:-"],
        check=True, capture_output=True).stdout
    # P5 header: magic, width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while pgm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not pgm[pos:pos + 1].isspace():
            pos += 1
        fields.append(pgm[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    data = pgm[pos:pos + width * height]
    return width, height, [list(data[y * width:(y + 1) * width]) for y in range(height)]


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def canvas(width, height):
    """A vertical gradient with a thin accent line at the bottom."""
    rows = []
    for y in range(height):
        colour = mix(DARK, LIGHT, y / max(1, height - 1))
        rows.append([colour] * width)
    for x in range(width):
        rows[height - 2][x] = ACCENT
        rows[height - 1][x] = ACCENT
    return rows


def draw_text(rows, x0, y0, text, font, size, colour=WHITE):
    w, h, mask = text_mask(text, font, size)
    for y in range(h):
        for x in range(w):
            a = mask[y][x] / 255.0
            if a and 0 <= y0 + y < len(rows) and 0 <= x0 + x < len(rows[0]):
                rows[y0 + y][x0 + x] = mix(rows[y0 + y][x0 + x], colour, a)
    return w, h


def draw_seal(rows, cx, cy, r):
    """A small certificate seal: a filled accent circle with a white ring."""
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 <= r * r and 0 <= y < len(rows) and 0 <= x < len(rows[0]):
                ring = (r - 3) ** 2 <= d2 <= (r - 1) ** 2
                rows[y][x] = WHITE if ring else ACCENT


def bmp_header(width, height, bits, palette_entries, image_size):
    offset = 14 + 40 + 4 * palette_entries
    file_header = struct.pack("<2sIHHI", b"BM", offset + image_size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size,
                       2835, 2835, palette_entries, 0)
    return file_header + info


def write_bmp24(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        body += line + b"\0" * (stride - len(line))
    with open(path, "wb") as f:
        f.write(bmp_header(width, height, 24, 0, len(body)) + body)


def palette256():
    """A 6x6x6 colour cube and 40 steps of the background gradient."""
    pal = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    pal += [mix(DARK, LIGHT, i / 39.0) for i in range(40)]
    return pal


def nearest(pal, colour):
    best, best_d = 0, None
    for i, p in enumerate(pal):
        d = sum((p[k] - colour[k]) ** 2 for k in range(3))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def write_bmp8(path, rows):
    height, width = len(rows), len(rows[0])
    pal = palette256()
    cache = {}
    stride = (width + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for colour in row:
            if colour not in cache:
                cache[colour] = nearest(pal, colour)
            line.append(cache[colour])
        body += line + b"\0" * (stride - len(line))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    with open(path, "wb") as f:
        f.write(bmp_header(width, height, 8, 256, len(body)) + palette + body)


# The 16 colours of the standard VGA palette, the colours of 16-colour icons.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def icon_pixels(size):
    """A certificate: white sheet with blue frame, text lines and a yellow seal; None = clear."""
    px = [[None] * size for _ in range(size)]
    s = size / 32.0
    left, right, top, bottom = int(4 * s), int(27 * s), int(3 * s), int(28 * s)
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            edge = x in (left, right) or y in (top, bottom)
            px[y][x] = 12 if edge else 15          # bright blue frame, white sheet
    for i, line_y in enumerate((8, 12, 16)):
        y = int(line_y * s)
        for x in range(left + int(3 * s), right - int(3 * s) - (int(6 * s) if i == 2 else 0)):
            px[y][x] = 4                           # dark blue text lines
    cx, cy, r = int(21 * s), int(22 * s), max(2, int(5 * s))
    for y in range(size):
        for x in range(size):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 <= r * r:
                px[y][x] = 9 if d2 >= (r - 1) ** 2 else 11   # red ring, yellow seal
    return px


def icon_image(size):
    px = icon_pixels(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor, mask = bytearray(), bytearray()
    for row in reversed(px):
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, c in enumerate(row):
            index = 0 if c is None else c
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)
    return header + palette + xor + mask


def write_ico(path, sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def banner(width, height, title, subtitle=None):
    rows = canvas(width, height)
    r = (height - 4) // 2 - 2
    draw_seal(rows, 8 + r, (height - 2) // 2, r)
    x = 8 + 2 * r + 12
    title_size = max(10, int(height * 0.42))
    _, h = text_mask(title, "DejaVu-Sans-Bold", title_size)[:2]
    if subtitle:
        draw_text(rows, x, 2, title, "DejaVu-Sans-Bold", title_size)
        draw_text(rows, x, 2 + h, subtitle, "DejaVu-Sans", max(8, int(height * 0.22)))
    else:
        draw_text(rows, x, (height - 2 - h) // 2, title, "DejaVu-Sans-Bold", title_size)
    return rows


def about():
    rows = canvas(363, 237)
    draw_seal(rows, 60, 70, 36)
    draw_text(rows, 112, 36, "Quenlo", "DejaVu-Sans-Bold", 30)
    draw_text(rows, 112, 80, "Trelvik digitalnega potrdila", "DejaVu-Sans", 14)
    draw_text(rows, 24, 140, "Različica 3.5.0.0", "DejaVu-Sans", 13)
    draw_text(rows, 24, 166, "Prevzem kvalificiranega digitalnega potrdila", "DejaVu-Sans", 11)
    draw_text(rows, 24, 196, "Copyright (C) Kovrin", "DejaVu-Sans", 11)
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    write_bmp8(os.path.join(OUT, "about.bmp"), about())
    write_bmp24(os.path.join(OUT, "banner.bmp"),
                banner(579, 48, "Trelvik digitalnega potrdila", "Prevzem digitalnega potrdila"))
    write_bmp24(os.path.join(OUT, "banner_wide.bmp"), banner(640, 37, "Trelvik digitalnega potrdila"))
    write_bmp24(os.path.join(OUT, "manual_banner.bmp"),
                banner(688, 57, "Navodila za uporabo", "Trelvik digitalnega potrdila"))
    write_ico(os.path.join(OUT, "sandivo.ico"), [32, 16])


if __name__ == "__main__":
    main()
