#!/usr/bin/env python3
"""Writes small GIFs for command-line cases.

  make_gif.py OUT.gif DESC

DESC is a Python expression (test-authored; comprehensions allowed): {"w": W, "h": H, "global": [[r,g,b], ...],
"bg": index, "frames": [FRAME, ...]}, each FRAME a dict with "pixels" (an
expression in x, y over the frame, or a list of indices), and optionally
"left", "top", "w", "h" (default: the screen), "local" (a palette),
"transparent", "disposal", "delay".
"""
import sys


def table(colors):
    bits = 1
    while (1 << bits) < len(colors):
        bits += 1
    out = bytearray()
    for i in range(1 << bits):
        r, g, b = colors[i] if i < len(colors) else (0, 0, 0)
        out += bytes((r, g, b))
    return bits, out


def lzw(indices):
    # Literal codes only, with a clear before the code width would grow.
    codes, width, out, acc, nbits = [], 9, bytearray(), 0, 0
    run = 0
    codes.append(256)
    for p in indices:
        if run == 250:
            codes.append(256)
            run = 0
        codes.append(p)
        run += 1
    codes.append(257)
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 255)
    data = bytearray([8])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        data += bytes([len(chunk)]) + chunk
    data += b"\0"
    return data


def main():
    out, desc = sys.argv[1], eval(sys.argv[2], {"__builtins__": {"range": range, "min": min, "max": max, "str": str}})
    w, h = desc["w"], desc["h"]
    g = bytearray(b"GIF89a")
    g += w.to_bytes(2, "little") + h.to_bytes(2, "little")
    if desc.get("global"):
        bits, tab = table(desc["global"])
        g += bytes([0xF0 | (bits - 1), desc.get("bg", 0), 0]) + tab
    else:
        g += bytes([0x70, 0, 0])
    for f in desc["frames"]:
        fw, fh = f.get("w", w), f.get("h", h)
        left, top = f.get("left", 0), f.get("top", 0)
        t = f.get("transparent", -1)
        packed = (f.get("disposal", 0) << 2) | (1 if t >= 0 else 0)
        g += bytes([0x21, 0xF9, 4, packed]) + f.get("delay", 0).to_bytes(2, "little")
        g += bytes([t if t >= 0 else 0, 0])
        g += b"\x2c" + left.to_bytes(2, "little") + top.to_bytes(2, "little")
        g += fw.to_bytes(2, "little") + fh.to_bytes(2, "little")
        if f.get("local"):
            bits, tab = table(f["local"])
            g += bytes([0x80 | (bits - 1)]) + tab
        else:
            g += b"\0"
        px = f["pixels"]
        if isinstance(px, str):
            px = [int(eval(px, {"__builtins__": {}}, {"x": x, "y": y})) & 255 for y in range(fh) for x in range(fw)]
        g += lzw(px)
    g += b";"
    with open(out, "wb") as fh_:
        fh_.write(g)


main()
