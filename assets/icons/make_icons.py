#!/usr/bin/python3
"""Draws the program's icon at every size its icon resource carries and writes
assets/icons/icon-<size>.png (8-bit RGBA) next to this script; then the tray image.

The mark: a deep-blue rounded square holding a white speech bubble; from 32 px up the bubble
shows three dots. Edges are anti-aliased by supersampling each pixel on a regular grid.

The tray image is the same mark at 32 x 32 pixels whose square fades out over its outer two
pixels, so that it sits softly on any panel: tray-32.rgba holds its pixels as the program carries
them (red, green, blue, alpha, alpha not premultiplied, rows from the top, 4,096 bytes) and
tray-32.png the same pixels to look at.

Only the standard library is used, so the images can be made again anywhere with the same result:

    /usr/bin/python3 assets/icons/make_icons.py

The build embeds the committed files and never runs this script.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)

# Geometry in units of the icon's side, y growing downwards.
TILE_INSET = 0.03
TILE_RADIUS = 0.21
BUBBLE = (0.19, 0.21, 0.81, 0.65)  # left, top, right, bottom
BUBBLE_RADIUS = 0.15
TAIL = ((0.29, 0.58), (0.25, 0.83), (0.50, 0.63))
DOTS = ((0.345, 0.43), (0.50, 0.43), (0.655, 0.43))
DOT_RADIUS = 0.055
DOTS_FROM_SIZE = 32  # below this the dots would blur into the bubble

TRAY_SIZE = 32
TRAY_FEATHER = 2.0  # pixels over which the tray image's square fades out

TOP_BLUE = (46, 94, 214)
BOTTOM_BLUE = (22, 48, 148)
WHITE = (255, 255, 255)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    dx = max(left + radius - x, 0.0, x - (right - radius))
    dy = max(top + radius - y, 0.0, y - (bottom - radius))
    return dx * dx + dy * dy <= radius * radius


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    has_negative = s1 < 0 or s2 < 0 or s3 < 0
    has_positive = s1 > 0 or s2 > 0 or s3 > 0
    return not (has_negative and has_positive)


def blue_at(y):
    t = min(max((y - TILE_INSET) / (1.0 - 2 * TILE_INSET), 0.0), 1.0)
    return tuple(top + (bottom - top) * t for top, bottom in zip(TOP_BLUE, BOTTOM_BLUE))


def rounded_rect_distance(x, y, left, top, right, bottom, radius):
    """Signed distance from the outline of a rounded rectangle: negative inside."""
    cx, cy = (left + right) / 2, (top + bottom) / 2
    qx = abs(x - cx) - ((right - left) / 2 - radius)
    qy = abs(y - cy) - ((bottom - top) / 2 - radius)
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - radius


def sample(x, y, with_dots, soft=False):
    """The colour at one point as (r, g, b) and its coverage (0 to 1), or None outside.

    Hard edges cover a point fully or not at all; a soft square covers its outer rim partly."""
    inset = TILE_INSET
    if soft:
        distance = rounded_rect_distance(x, y, inset, inset, 1.0 - inset, 1.0 - inset, TILE_RADIUS)
        coverage = min(max(-distance * TRAY_SIZE / TRAY_FEATHER, 0.0), 1.0)
        if coverage == 0.0:
            return None
    elif not in_rounded_rect(x, y, inset, inset, 1.0 - inset, 1.0 - inset, TILE_RADIUS):
        return None
    else:
        coverage = 1.0
    return colour_at(x, y, with_dots), coverage


def colour_at(x, y, with_dots):
    in_bubble = in_rounded_rect(x, y, *BUBBLE, BUBBLE_RADIUS) or in_triangle(x, y, *TAIL)
    if in_bubble and with_dots:
        for cx, cy in DOTS:
            if (x - cx) ** 2 + (y - cy) ** 2 <= DOT_RADIUS * DOT_RADIUS:
                return blue_at(y)
    return WHITE if in_bubble else blue_at(y)


def render(size, soft=False):
    """RGBA rows, straight alpha: each pixel averages a grid of samples in premultiplied form."""
    grid = 8 if size <= 64 else 4
    with_dots = size >= DOTS_FROM_SIZE
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            red = green = blue = covered = 0.0
            for sy in range(grid):
                y = (py + (sy + 0.5) / grid) / size
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) / size
                    found = sample(x, y, with_dots, soft)
                    if found is not None:
                        colour, coverage = found
                        red += colour[0] * coverage
                        green += colour[1] * coverage
                        blue += colour[2] * coverage
                        covered += coverage
            alpha = round(covered / (grid * grid) * 255)
            if alpha == 0:
                row += b"\0\0\0\0"
                continue
            row += bytes((round(red / covered), round(green / covered), round(blue / covered), alpha))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bytes_per_pixel=4):
    """Each row with the filter whose output has the smallest sum of magnitudes, which usually
    compresses best."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            filtered = bytearray(len(row))
            for i, value in enumerate(row):
                left = row[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
                up = previous[i]
                upper_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, upper_left))[kind]
                filtered[i] = (value - predictor) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in filtered)
            candidates.append((cost, kind, filtered))
        _, kind, filtered = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += filtered
        previous = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(filter_rows(rows), 9)) + chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)
    print(path)


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        write(os.path.join(folder, "icon-%d.png" % size), png_bytes(size, render(size)))
    tray = render(TRAY_SIZE, soft=True)
    write(os.path.join(folder, "tray-%d.rgba" % TRAY_SIZE), b"".join(tray))
    write(os.path.join(folder, "tray-%d.png" % TRAY_SIZE), png_bytes(TRAY_SIZE, tray))
    return 0


if __name__ == "__main__":
    sys.exit(main())
