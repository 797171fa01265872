#!/usr/bin/env python3
"""Writes the small lossless fixtures of the vordec cases.

Every pixel is a literal coded with flat 8-bit prefix codes, so the files
carry exactly the pixels listed here. Run from this folder.
"""
import struct


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.used = 0

    def put(self, value, n):
        for i in range(n):
            if self.used == 0:
                self.out.append(0)
            self.out[-1] |= ((value >> i) & 1) << self.used
            self.used = (self.used + 1) & 7

    def put_code(self, symbol, length):
        # Prefix codes are read from their first (most significant) bit on.
        for i in range(length - 1, -1, -1):
            self.put((symbol >> i) & 1, 1)


def flat_code(bits, alphabet_size):
    """Every literal 0..255 gets length 8, other symbols length 0."""
    bits.put(0, 1)       # normal code
    bits.put(12 - 4, 4)  # code-length codes up to the one for length 8
    for symbol in (17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8):
        bits.put(1 if symbol in (0, 8) else 0, 3)
    bits.put(0, 1)       # every symbol's length follows
    for s in range(alphabet_size):
        bits.put(1 if s < 256 else 0, 1)  # code '1' is length 8, '0' is 0


def vp8l(width, height, pixels, alpha_hint):
    bits = Bits()
    bits.put(0x2F, 8)
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(alpha_hint, 1)
    bits.put(0, 3)
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # one group of codes
    flat_code(bits, 256 + 24)  # green and lengths
    for _ in range(3):          # red, blue, alpha
        flat_code(bits, 256)
    bits.put(1, 1)              # distance: simple code of symbol 0
    bits.put(0, 1)
    bits.put(0, 1)
    bits.put(0, 1)
    for (r, g, b, a) in pixels:
        for v in (g, r, b, a):
            bits.put_code(v, 8)
    payload = bytes(bits.out)
    chunk = b"VP8L" + struct.pack("<I", len(payload)) + payload
    if len(payload) & 1:
        chunk += b"\0"
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def write(name, width, height, pixel, alpha_hint):
    pixels = [pixel(x, y) for y in range(height) for x in range(width)]
    with open(name, "wb") as f:
        f.write(vp8l(width, height, pixels, alpha_hint))


# 5x3 with transparent, half and opaque pixels.
write("lossless_alpha.webp", 5, 3,
      lambda x, y: ((x * 60 + y * 7) & 255, (y * 90 + 13) & 255,
                    (x * y * 31 + 200) & 255, (0, 64, 128, 200, 255)[x]), 1)
# 7x5 opaque, odd sizes for padded rows.
write("lossless_opaque.webp", 7, 5,
      lambda x, y: ((x * 37) & 255, (y * 51 + x) & 255, (255 - x * y * 9) & 255,
                    255), 0)
