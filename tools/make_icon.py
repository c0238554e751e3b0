#!/usr/bin/env python3
"""Draws the program icon: a rounded tile in a violet-to-coral gradient carrying a white speaker with
two sound waves. Writes a .ico with one 128 x 128 image at 32 bits per pixel (67,646 bytes)."""
import math
import struct
import sys

SIZE = 128
SUPERSAMPLE = 4


def lerp(a, b, t):
    return a + (b - a) * t


def tile_alpha(x, y):
    """Coverage of the rounded tile at a sample point (radius 26, 4 px margin)."""
    margin, radius = 4.0, 26.0
    cx = min(max(x, margin + radius), SIZE - margin - radius)
    cy = min(max(y, margin + radius), SIZE - margin - radius)
    return 1.0 if math.hypot(x - cx, y - cy) <= radius else 0.0


def in_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


SPEAKER = [(30, 52), (46, 52), (66, 34), (66, 94), (46, 76), (30, 76)]


def glyph(x, y):
    """True where the white glyph covers the sample point."""
    if in_polygon(x, y, SPEAKER):
        return True
    r = math.hypot(x - 64, y - 64)
    angle = math.degrees(math.atan2(y - 64, x - 64))
    if -45 <= angle <= 45:
        if 16 <= r <= 22 or 30 <= r <= 36:
            return x > 70
    return False


def pixel(px, py):
    total = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = px + (sx + 0.5) / SUPERSAMPLE
            y = py + (sy + 0.5) / SUPERSAMPLE
            a = tile_alpha(x, y)
            if a == 0:
                continue
            t = (x + y) / (2 * SIZE)
            colour = (lerp(0x6A, 0xFF, t), lerp(0x3D, 0x6B, t), lerp(0xE8, 0x6B, t))
            if glyph(x, y):
                colour = (255, 255, 255)
            for i in range(3):
                total[i] += colour[i]
            total[3] += 255
    n = SUPERSAMPLE * SUPERSAMPLE
    alpha = total[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    scale = total[3] / 255
    return tuple(int(round(total[i] / scale)) for i in range(3)) + (int(round(alpha)),)


def icon_bytes():
    rows = []
    for py in range(SIZE - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for px in range(SIZE):
            r, g, b, a = pixel(px, py)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    colour = b''.join(rows)
    mask = bytes(SIZE * SIZE // 8)  # all opaque: the alpha channel decides
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    return directory + image


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUT.ico')
    with open(sys.argv[1], 'wb') as f:
        f.write(icon_bytes())
