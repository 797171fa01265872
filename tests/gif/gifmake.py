#!/usr/bin/env python3
"""Writes small crafted GIFs for the optimisation cases.

    python3 gifmake.py NAME OUT.gif

Each NAME below is one fixture. The LZW data is plain: literal codes only,
with a clear code often enough that the code width never grows.
"""
import struct
import sys


def lzw(pixels, colors):
    m = 2
    while (1 << m) < colors:
        m += 1
    clear, eoi = 1 << m, (1 << m) + 1
    width = m + 1
    codes = [clear]
    run = 0
    for p in pixels:
        if run == (1 << m) - 3:
            codes.append(clear)
            run = 0
        codes.append(p)
        run += 1
    codes.append(eoi)
    acc = nbits = 0
    out = bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 255)
    blocks = bytearray([m])
    for i in range(0, len(out), 255):
        chunk = out[i : i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def table(colors):
    size = 2
    while size < len(colors):
        size *= 2
    data = b"".join(bytes(c) for c in colors) + b"\0\0\0" * (size - len(colors))
    return data, size.bit_length() - 2


def gif(width, height, global_colors, frames, background=0, loop=None):
    """frames: dicts with left, top, w, h, pixels, and optional transparent,
    disposal, delay, local (a colour list)."""
    out = bytearray(b"GIF89a")
    gct, bits = table(global_colors) if global_colors else (b"", 0)
    packed = (0x80 | 0x70 | bits) if global_colors else 0x70
    out += struct.pack("<HHBBB", width, height, packed, background, 0) + gct
    if loop is not None:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loop) + b"\0"
    for f in frames:
        t = f.get("transparent", -1)
        out += b"\x21\xf9\x04" + bytes([(f.get("disposal", 0) << 2) | (t >= 0)])
        out += struct.pack("<HB", f.get("delay", 0), max(t, 0)) + b"\0"
        local = f.get("local")
        lct, lbits = table(local) if local else (b"", 0)
        out += b"\x2c" + struct.pack("<HHHH", f["left"], f["top"], f["w"], f["h"])
        out += bytes([(0x80 | lbits) if local else 0]) + lct
        ncolors = len(local) if local else len(global_colors)
        out += lzw(f["pixels"], max(ncolors, t + 1, 4))
    return bytes(out + b"\x3b")


def greys(n):
    return [(k, k, k) for k in range(n)]


def one_area():
    # 40x30, two frames; the second changes a 10x10 area at 12,7.
    base = [(x // 4 + y // 3) % 8 for y in range(30) for x in range(40)]
    # Only the area's border changes, to all 8 colours; the inside keeps
    # colours the border uses too.
    second = list(base)
    for y in range(7, 17):
        for x in range(12, 22):
            if y in (7, 16) or x in (12, 21):
                second[y * 40 + x] = (base[y * 40 + x] + 1 + (x + y) % 7) % 8
    frames = [dict(left=0, top=0, w=40, h=30, pixels=p, delay=10) for p in (base, second)]
    return gif(40, 30, greys(8), frames, loop=0)


def identical(delays):
    pixels = [(x + y) % 4 for y in range(8) for x in range(8)]
    frames = [dict(left=0, top=0, w=8, h=8, pixels=pixels, delay=d) for d in delays]
    return gif(8, 8, greys(4), frames, loop=0)


def background_disposal():
    # Frame 1 (disposal background) draws a square that frame 2 leaves
    # transparent: the optimised frame 1 must keep erasing it.
    colors = [(255, 255, 255), (200, 0, 0), (0, 0, 200), (0, 0, 0)]
    frames = [
        dict(left=0, top=0, w=20, h=20, pixels=[3] * 400, transparent=3, delay=10),
        dict(left=4, top=4, w=6, h=6, pixels=[1] * 36, disposal=2, delay=10),
        dict(left=12, top=12, w=6, h=6, pixels=[2] * 36, delay=10),
    ]
    return gif(20, 20, colors, frames, loop=0)


def carry_over():
    # Frame 1 is erased ("background"); frame 2, opaque and without delay,
    # follows it, and frame 3 draws elsewhere.
    colors = [(255, 255, 255), (200, 0, 0), (0, 0, 200), (0, 120, 0)]
    frames = [
        dict(left=0, top=0, w=12, h=12, pixels=[0] * 144, delay=10),
        dict(left=1, top=1, w=4, h=4, pixels=[1] * 16, disposal=2, delay=10),
        dict(left=6, top=6, w=4, h=4, pixels=[2] * 16, delay=0),
        dict(left=0, top=8, w=3, h=3, pixels=[3] * 9, delay=10),
    ]
    return gif(12, 12, colors, frames, loop=0)


def index256():
    # 256 colours in the global table. Frame 1 restores the screen
    # ("previous") and reaches one column further than frame 0; frame 2 draws
    # one pixel in that column. Redrawing everything for frame 2 would need
    # all 256 colours and transparency for the rest of the column.
    colors = [(k, 255 - k, (k * 37) & 255) for k in range(256)]
    frame0 = list(range(256))
    frame1 = [((y * 16 + x) + 1) % 256 if x < 16 else 5 for y in range(16) for x in range(17)]
    frames = [
        dict(left=0, top=0, w=16, h=16, pixels=frame0, delay=10),
        dict(left=0, top=0, w=17, h=16, pixels=frame1, disposal=3, delay=10),
        dict(left=16, top=0, w=1, h=1, pixels=[0], delay=10),
    ]
    return gif(17, 16, colors, frames, loop=0)


def many_colors():
    # 300 distinct colours over three 10x10 frames with local tables.
    frames = []
    for f in range(3):
        local = [(f * 80 + k % 7, (k * 5) & 255, 255 - k) for k in range(100)]
        frames.append(dict(left=0, top=0, w=10, h=10, pixels=list(range(100)), local=local, delay=10))
    return gif(10, 10, [], frames, loop=0)


def full_palette_transparent():
    # A transparent first frame, then every index shown on the screen beside
    # a pixel never drawn: no index is left for transparency in a full-screen
    # frame.
    colors = [(k, k, 255 - k) for k in range(256)]
    frames = [
        dict(left=0, top=16, w=1, h=1, pixels=[0], transparent=0, delay=10),
        dict(left=0, top=0, w=16, h=16, pixels=list(range(256)), delay=10),
    ]
    return gif(16, 17, colors, frames, loop=0)


def huge_screen():
    return gif(65535, 65535, greys(4), [dict(left=0, top=0, w=1, h=1, pixels=[1]),
                                         dict(left=1, top=0, w=1, h=1, pixels=[2], delay=5)])


def small_frames(count):
    # A dot moving over a fixed 32x32 picture, every frame full-screen.
    base = [(x // 4 + y // 4) % 12 for y in range(32) for x in range(32)]
    frames = []
    for f in range(count):
        p = list(base)
        cx, cy = f % 29, (f // 29) % 29
        for y in range(cy, cy + 3):
            for x in range(cx, cx + 3):
                p[y * 32 + x] = 15
        frames.append(dict(left=0, top=0, w=32, h=32, pixels=p, delay=4))
    return gif(32, 32, [(k * 16, 255 - k * 16, (k * 97) & 255) for k in range(16)], frames, loop=0)


def local_colors(count):
    # Full 16x16 frames, each with its own 256 colours, none shared.
    frames = []
    for f in range(count):
        local = [((f * 256 + k) & 255, ((f * 256 + k) >> 8) & 255, (f * 7 + k) & 255) for k in range(256)]
        frames.append(dict(left=0, top=0, w=16, h=16, pixels=list(range(256)), local=local, delay=4))
    return gif(16, 16, [], frames, loop=0)


FIXTURES = {
    "bench-frames-2000": lambda: small_frames(2000),
    "bench-locals-500": lambda: local_colors(500),
    "one-area": one_area,
    "identical": lambda: identical([10, 20, 30]),
    "identical-long": lambda: identical([65000, 1000, 7]),
    "background-disposal": background_disposal,
    "index256": index256,
    "carry-over": carry_over,
    "many-colors": many_colors,
    "full-palette-transparent": full_palette_transparent,
    "huge-screen": huge_screen,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in FIXTURES:
        sys.exit("usage: gifmake.py {" + ",".join(FIXTURES) + "} OUT.gif")
    with open(sys.argv[2], "wb") as f:
        f.write(FIXTURES[sys.argv[1]]())
