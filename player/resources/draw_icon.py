#!/usr/bin/env python3
"""Draws the player's application icon, 32 x 32 pixels with alpha, and writes
it as an .ico file: a rounded blue tile with a light play triangle.

  draw_icon.py OUT.ico
"""
import struct
import sys

SIZE = 32


def pixel(x, y):
    """BGRA of one pixel (y from the top)."""
    cx, cy = x + 0.5, y + 0.5
    # Rounded tile: corners of radius 6 cut off.
    r = 6
    dx = max(r - cx, 0, cx - (SIZE - r))
    dy = max(r - cy, 0, cy - (SIZE - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    # The triangle: from (11, 8) to (11, 24) to (24, 16).
    inside = cx >= 11 and abs(cy - 16) <= (24 - cx) * 8 / 13
    if inside:
        return (235, 245, 250, 255)
    shade = int(150 + 80 * (1 - cy / SIZE))
    return (shade, int(shade * 0.45), 20, 255)


def main(path):
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up, as bitmaps are stored
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    mask_row = (SIZE + 31) // 32 * 4
    and_mask = bytearray()
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            if pixel(x, y)[3] == 0:
                bits |= 1 << (SIZE - 1 - x)
        and_mask += bits.to_bytes(mask_row, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + bytes(and_mask)
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    open(path, "wb").write(icon + image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else print(__doc__) or 2)
