#!/usr/bin/env python3
"""Binary PPM (P6, maxval 255) to a lossless GIF: 16x16 tiles, each a frame
with its own colour table of its exact colours (at most 256), so the last
composite is the photo itself.

  ppm_to_gif.py IN.ppm OUT.gif
"""
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + 3 * w * h]


def lzw(indices, bits):
    # Literal codes only, with a clear before the code width would grow.
    clear, width = 1 << bits, bits + 1
    limit = (1 << width) - clear - 3
    out, acc, nbits, run = bytearray(), 0, 0, 0
    codes = [clear]
    for p in indices:
        if run == limit:
            codes.append(clear)
            run = 0
        codes.append(p)
        run += 1
    codes.append(clear + 1)
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 255)
    block = bytearray([bits])
    for i in range(0, len(out), 255):
        block += bytes([len(out[i:i + 255])]) + out[i:i + 255]
    return block + b"\0"


def main():
    w, h, px = read_ppm(sys.argv[1])
    g = bytearray(b"GIF89a") + w.to_bytes(2, "little") + h.to_bytes(2, "little") + bytes([0x70, 0, 0])
    for ty in range(0, h, 16):
        for tx in range(0, w, 16):
            tw, th = min(16, w - tx), min(16, h - ty)
            colours, index = [], {}
            pixels = []
            for y in range(ty, ty + th):
                row = px[3 * (y * w + tx):3 * (y * w + tx + tw)]
                for x in range(tw):
                    c = bytes(row[3 * x:3 * x + 3])
                    if c not in index:
                        index[c] = len(colours)
                        colours.append(c)
                    pixels.append(index[c])
            bits = max(2, (len(colours) - 1).bit_length())
            table = b"".join(colours) + b"\0\0\0" * ((1 << bits) - len(colours))
            g += b"\x2c" + tx.to_bytes(2, "little") + ty.to_bytes(2, "little")
            g += tw.to_bytes(2, "little") + th.to_bytes(2, "little") + bytes([0x80 | (bits - 1)]) + table
            g += lzw(pixels, bits)
    g += b";"
    open(sys.argv[2], "wb").write(g)


main()
