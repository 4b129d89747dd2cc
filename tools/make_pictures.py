#!/usr/bin/env python3
"""Draws Parlora's five pictures (Play and Stop at 25 and 100 px, the 100 px icon) as PNG files, and the
product icon for the desktop's icon theme.

Usage: make_pictures.py OUTPUT_FOLDER [ICON_THEME_FOLDER]. The pictures go to OUTPUT_FOLDER (resources/);
with ICON_THEME_FOLDER (packaging/icons), the icon goes to its hicolor/<N>x<N>/apps/parlora.png for each
size of ICON_SIZES and to hicolor/scalable/apps/parlora.svg, the same drawing as a vector picture.
Pure Python, so it runs anywhere python3 does.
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


# The product icon: a speech bubble with three sound waves (Parlora reads aloud). Its measures, as shares of
# the side, serve both the pixel drawing and the vector one.
BUBBLE_CENTRE, BUBBLE_RADII, HOLLOW_RADII = (0.34, 0.45), (0.27, 0.22), (0.19, 0.14)
TAIL_LEFT, TAIL_RIGHT, TAIL_TOP, TAIL_SLOPE = 0.18, 0.30, 0.60, 0.55  # the tail's right edge ends at v = 0.82
WAVE_CENTRE, WAVE_RADII, WAVE_HALF_WIDTH, WAVE_HALF_ANGLE = (0.62, 0.45), (0.14, 0.22, 0.30), 0.025, 0.7
ICON_SIZES = (32, 48, 64, 128, 256)


def icon_shape(u, v):
    (cu, cv), (ru, rv), (hu, hv) = BUBBLE_CENTRE, BUBBLE_RADII, HOLLOW_RADII
    bubble = ((u - cu) / ru) ** 2 + ((v - cv) / rv) ** 2 <= 1.0
    hollow = ((u - cu) / hu) ** 2 + ((v - cv) / hv) ** 2 <= 1.0
    tail = TAIL_LEFT <= u <= TAIL_RIGHT and TAIL_TOP <= v <= 0.82 and (u - TAIL_LEFT) >= (v - TAIL_TOP) * TAIL_SLOPE
    wu, wv = WAVE_CENTRE
    d = math.hypot(u - wu, v - wv)
    angle = math.atan2(v - wv, u - wu)
    waves = abs(angle) <= WAVE_HALF_ANGLE and any(abs(d - r) <= WAVE_HALF_WIDTH for r in WAVE_RADII)
    return ((bubble or tail) and not hollow) or waves


def icon_svg(colour):
    """The icon as SVG on a 100-unit square, without masks, which some icon renderers lack: the bubble is a ring
    (two ellipses, even-odd filled); the tail lies wholly below the hollow, so it is drawn as it stands."""
    n = lambda x: f"{x * 100:.2f}".rstrip("0").rstrip(".")
    (cu, cv), (ru, rv), (hu, hv) = BUBBLE_CENTRE, BUBBLE_RADII, HOLLOW_RADII
    assert (TAIL_TOP - cv) / hv > 1.0, "the tail must not reach into the hollow"
    ellipse = lambda rx, ry: f"M{n(cu - rx)} {n(cv)}a{n(rx)} {n(ry)} 0 1 0 {n(2 * rx)} 0a{n(rx)} {n(ry)} 0 1 0 {n(-2 * rx)} 0Z"
    tail_bottom = TAIL_TOP + (TAIL_RIGHT - TAIL_LEFT) / TAIL_SLOPE
    wu, wv = WAVE_CENTRE
    arcs = []
    for r in WAVE_RADII:
        dx, dy = r * math.cos(WAVE_HALF_ANGLE), r * math.sin(WAVE_HALF_ANGLE)
        arcs.append(f"M{n(wu + dx)} {n(wv - dy)}A{n(r)} {n(r)} 0 0 1 {n(wu + dx)} {n(wv + dy)}")
    fill = "#%02x%02x%02x" % colour
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
  <path d="{ellipse(ru, rv)}{ellipse(hu, hv)}" fill="{fill}" fill-rule="evenodd"/>
  <path d="M{n(TAIL_LEFT)} {n(TAIL_TOP)}H{n(TAIL_RIGHT)}V{n(tail_bottom)}Z" fill="{fill}"/>
  <path d="{''.join(arcs)}" fill="none" stroke="{fill}" stroke-width="{n(2 * WAVE_HALF_WIDTH)}"/>
</svg>
""".encode()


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
    if len(sys.argv) > 2:
        theme = Path(sys.argv[2]) / "hicolor"
        icons = {f"{size}x{size}/apps/parlora.png": supersampled(size, icon_shape, blue) for size in ICON_SIZES}
        icons["scalable/apps/parlora.svg"] = icon_svg(blue)
        for name, data in icons.items():
            (theme / name).parent.mkdir(parents=True, exist_ok=True)
            (theme / name).write_bytes(data)


if __name__ == "__main__":
    main()
