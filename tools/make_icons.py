#!/usr/bin/env python3
"""Draws the program's icons: a rounded square with a note-like wave, on a transparent background.

Writes config/icons/{32x32,128x128,128x128@2x}.png, icon.icns, icon.ico and 32x32.rgba (the default
window icon as raw 8-bit RGBA rows, top to bottom). Run again only to change the artwork.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "config", "icons")


def pixel(x, y, n):
    # Coordinates in the unit square, sampled 4x4 for smooth edges.
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n
            v = (y + (sy + 0.5) / 4) / n
            r, g, b, a = shade(u, v)
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    a = acc[3] / 16
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(c / acc[3] * 255)) for c in acc[:3]) + (int(round(a * 255)),)


def shade(u, v):
    margin, radius = 0.06, 0.22
    # Rounded square.
    dx = max(abs(u - 0.5) - (0.5 - margin - radius), 0)
    dy = max(abs(v - 0.5) - (0.5 - margin - radius), 0)
    if math.hypot(dx, dy) > radius:
        return (0, 0, 0, 0)
    # Deep violet to black gradient.
    t = v
    base = (0.36 * (1 - t) + 0.05 * t, 0.12 * (1 - t) + 0.02 * t, 0.62 * (1 - t) + 0.10 * t)
    # A sound wave across the middle.
    wave = 0.5 + 0.16 * math.sin((u - 0.2) * math.pi * 3.2) * math.exp(-((u - 0.5) ** 2) / 0.09)
    if 0.2 <= u <= 0.8 and abs(v - wave) < 0.045:
        return (1.0, 1.0, 1.0, 1.0)
    return base + (1.0,)


def render(n):
    return [[pixel(x, y, n) for x in range(n)] for y in range(n)]


def png(rows):
    n = len(rows)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {n: render(n) for n in (32, 128, 256)}
    pngs = {n: png(rows) for n, rows in images.items()}
    for name, n in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(pngs[n])
    with open(os.path.join(OUT, "32x32.rgba"), "wb") as f:
        f.write(bytes(c for row in images[32] for p in row for c in p))
    # ICNS with PNG payloads: ic11 (32 px @2x of 16), ic07 (128 px), ic08 (256 px).
    entries = [(b"ic11", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    with open(os.path.join(OUT, "icon.icns"), "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
    # ICO with PNG payloads.
    sizes = [32, 128, 256]
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    directory, payload = b"", b""
    for n in sizes:
        data = pngs[n]
        directory += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(header + directory + payload)


if __name__ == "__main__":
    main()
