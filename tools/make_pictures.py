#!/usr/bin/env python3
"""Draws Parlora's five pictures (Play and Stop at 25 and 100 px, the 100 px icon) as PNG files.

Usage: make_pictures.py OUTPUT_FOLDER. Pure Python, so it runs anywhere python3 does.
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def supersampled(size, inside, colour, background=(0, 0, 0, 0), samples=4):
    """Anti-aliased shape: the share of sub-pixels inside the shape sets the pixel's alpha."""
    def pixel(x, y):
        hits = 0
        for sy in range(samples):
            for sx in range(samples):
                u = (x + (sx + 0.5) / samples) / size
                v = (y + (sy + 0.5) / samples) / size
                hits += inside(u, v)
        share = hits / (samples * samples)
        if share == 0:
            return background
        r, g, b = colour
        if background[3] == 0:
            return (r, g, b, round(255 * share))
        br, bg, bb, ba = background
        mix = lambda a, c: round(a * (1 - share) + c * share)
        return (mix(br, r), mix(bg, g), mix(bb, b), 255)
    return png(size, size, pixel)


def disc(u, v, r=0.47):
    return (u - 0.5) ** 2 + (v - 0.5) ** 2 <= r * r


def play(u, v):
    # A right-pointing triangle inside a ring.
    in_triangle = 0.36 <= u <= 0.74 and abs(v - 0.5) <= (0.74 - u) * 0.62
    ring = 0.40 ** 2 <= (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.47 ** 2
    return in_triangle or ring


def stop(u, v):
    in_square = 0.33 <= u <= 0.67 and 0.33 <= v <= 0.67
    ring = 0.40 ** 2 <= (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.47 ** 2
    return in_square or ring


def icon_shape(u, v):
    # A speech bubble with three sound waves: Parlora reads aloud.
    bubble = ((u - 0.34) / 0.27) ** 2 + ((v - 0.45) / 0.22) ** 2 <= 1.0
    hollow = ((u - 0.34) / 0.19) ** 2 + ((v - 0.45) / 0.14) ** 2 <= 1.0
    tail = 0.18 <= u <= 0.30 and 0.60 <= v <= 0.82 and (u - 0.18) >= (v - 0.60) * 0.55
    waves = False
    for radius in (0.10, 0.18, 0.26):
        d = math.hypot(u - 0.62, v - 0.45)
        angle = math.atan2(v - 0.45, u - 0.62)
        if abs(d - radius - 0.04) <= 0.025 and abs(angle) <= 0.7:
            waves = True
    return ((bubble or tail) and not hollow) or waves


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    green, red, blue = (40, 150, 60), (200, 50, 40), (40, 90, 180)
    pictures = {
        "Play25x25.png": supersampled(25, play, green),
        "Play100x100.png": supersampled(100, play, green),
        "Stop25x25.png": supersampled(25, stop, red),
        "Stop100x100.png": supersampled(100, stop, red),
        "Parlora100x100.png": supersampled(100, icon_shape, blue),
    }
    for name, data in pictures.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
