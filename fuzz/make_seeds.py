#!/usr/bin/env python3
"""Writes the seed bitmap files of the image fuzzer into fuzz/seeds/."""
import os
import struct

RED, GREEN, YELLOW, BLACK = (255, 0, 0), (0, 128, 0), (255, 255, 0), (0, 0, 0)


def picture(width, height, lit):
    pixels = [[BLACK] * width for _ in range(height)]
    for (x, y), colour in lit.items():
        pixels[y][x] = colour
    return pixels


def bmp(pixels, bits, top_down=False, header_size=40):
    height, width = len(pixels), len(pixels[0])
    palette = sorted({c for row in pixels for c in row}) if bits <= 8 else []
    stride = (width * bits + 31) // 32 * 4
    offset = 14 + header_size + 4 * len(palette)
    rows = []
    for row in pixels:
        data = bytearray(stride)
        for x, (r, g, b) in enumerate(row):
            if bits >= 24:
                data[x * bits // 8:x * bits // 8 + 3] = bytes((b, g, r))
            else:
                index = palette.index((r, g, b))
                bit = x * bits
                data[bit // 8] |= index << (8 - bits - bit % 8)
        rows.append(bytes(data))
    if not top_down:
        rows.reverse()
    info = struct.pack('<IiiHHIIiiII', header_size, width, -height if top_down else height, 1,
                       bits, 0, stride * height, 2835, 2835, len(palette), 0)
    info += bytes(header_size - len(info))
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    body = info + table + b''.join(rows)
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, offset) + body


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
    os.makedirs(folder, exist_ok=True)
    two_colour = picture(16, 4, {(0, 0): RED, (9, 1): GREEN, (4, 2): YELLOW, (5, 2): RED})
    seeds = {
        'red-16x2-24-bottom-up.bmp': bmp(picture(16, 2, {(0, 0): RED, (9, 1): RED}), 24),
        'two-colour-16x4-24-top-down.bmp': bmp(two_colour, 24, top_down=True),
        'two-colour-16x4-32.bmp': bmp(two_colour, 32),
        'two-colour-16x4-8.bmp': bmp(two_colour, 8),
        'two-colour-16x4-4-top-down.bmp': bmp(two_colour, 4, top_down=True),
        'green-12x3-1.bmp': bmp(picture(12, 3, {(0, 1): GREEN, (11, 2): GREEN}), 1),
        'yellow-5x3-24-v5-header.bmp': bmp(picture(5, 3, {(2, 1): YELLOW}), 24, header_size=124),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
