#!/usr/bin/python3
"""Exits 0 when every PNG file named is a picture with at least two colours.

A blank picture (one colour all over, or no pixels) fails, as does a file
that is not a PNG. Only the standard library: decodes the image data of 8-bit
greyscale, RGB and RGBA pictures, which is what Qt writes.
"""
import struct
import sys
import zlib


def pixels_differ(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"unsupported PNG form (depth {depth}, colour type {colour})")
    raw = zlib.decompress(idat)
    stride = width * channels
    prev = bytearray(stride)
    first = None
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if first is None and stride:
            first = bytes(cur[:channels])
        if cur != bytearray(first * width):
            return True, width, height
        prev = cur
    return False, width, height


failed = False
for name in sys.argv[1:]:
    try:
        differ, w, h = pixels_differ(name)
    except (OSError, ValueError, TypeError, zlib.error, struct.error) as e:
        print(f"{name}: {e}", file=sys.stderr)
        failed = True
        continue
    print(f"{name}: {w}x{h}, {'not blank' if differ else 'BLANK'}")
    failed |= not differ
sys.exit(1 if failed or len(sys.argv) < 2 else 0)
