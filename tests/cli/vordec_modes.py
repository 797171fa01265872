#!/usr/bin/env python3
"""Checks a forced-pixel-format decode against the RGBA pixels of a
reference PAM, applying the packing and premultiplication formulas.

    vordec_modes.py MODE REF.pam OUT

MODE is RGBA_4444, RGB_565 or rgbA_4444 (OUT: the 16-bit-as-PGM file), or
rgbA, bgrA or Argb (OUT: the PNG read back as a 4-channel PAM, bytes in the
mode's order), or YUV (OUT: the raw planes of -yuv, with the A plane when
the file has one).
"""
import sys


def read_pnm(path):
    data = open(path, "rb").read()
    if data.startswith(b"P7\n"):
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(l.split(b" ", 1) for l in data[3:end - 7].split(b"\n") if l)
        w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        depth = int(fields[b"DEPTH"])
        return w, h, depth, data[end:]
    parts = data.split(b"\n", 3)
    if parts[0] != b"P5" or parts[2] != b"255":
        sys.exit(f"{path}: not a P5/P7 file")
    w, h = (int(v) for v in parts[1].split())
    return w, h, 1, parts[3]


def premultiply(c, a):
    return c if a == 255 else (c * a * 32897) >> 23


def premultiply4444(b0, b1):
    a = b1 & 15
    m = a * 0x1111

    def mul(n):
        return ((n * 17 * m) >> 16) >> 4

    return (mul(b0 >> 4) << 4) | mul(b0 & 15), (mul(b1 >> 4) << 4) | a


def expected(mode, r, g, b, a):
    if mode == "RGBA_4444":
        return [(r >> 4) << 4 | (g >> 4), (b >> 4) << 4 | (a >> 4)]
    if mode == "rgbA_4444":
        return list(premultiply4444(*expected("RGBA_4444", r, g, b, a)))
    if mode == "RGB_565":
        return [(r >> 3) << 3 | (g >> 5), ((g >> 2) & 7) << 5 | (b >> 3)]
    pr, pg, pb = (premultiply(c, a) for c in (r, g, b))
    return {"rgbA": [pr, pg, pb, a], "bgrA": [pb, pg, pr, a],
            "Argb": [a, pr, pg, pb]}[mode]


def yuv_planes(w, h, ref):
    """Y, U, V and A of RGBA pixels as the lossless decoder converts them."""
    px = [ref[4 * i:4 * i + 4] for i in range(w * h)]
    y = bytes((16839 * r + 33059 * g + 6420 * b + 0x108000) >> 16
              for (r, g, b, _) in px)
    uw = (w + 1) // 2
    u = [0] * (uw * ((h + 1) // 2))
    v = list(u)
    for j in range(h):
        for i in range(uw):
            pair = px[j * w + 2 * i:j * w + min(2 * i + 2, w)]
            r, g, b = (sum(p[c] for p in pair) * (4 // len(pair)) for c in range(3))
            nu = (-9719 * r - 19081 * g + 28800 * b + 0x2020000) >> 18
            nv = (28800 * r - 24116 * g - 4684 * b + 0x2020000) >> 18
            k = (j >> 1) * uw + i
            if j & 1:
                u[k], v[k] = (nu + u[k] + 1) >> 1, (nv + v[k] + 1) >> 1
            else:
                u[k], v[k] = nu, nv
    return y, bytes(u), bytes(v), bytes(p[3] for p in px)


def main():
    mode, ref_path, out_path = sys.argv[1:4]
    w, h, depth, ref = read_pnm(ref_path)
    if depth != 4:
        sys.exit("the reference must be RGBA")
    if mode == "YUV":
        out = open(out_path, "rb").read()
        y, u, v, a = yuv_planes(w, h, ref)
        want = y + u + v
        if len(out) == len(want) + len(a):
            want += a
        for name, start, size in (("Y", 0, len(y)), ("U", len(y), len(u)),
                                  ("V", len(y) + len(u), len(v)),
                                  ("A", len(y) + 2 * len(u), len(a))):
            if out[start:start + size] != want[start:start + size]:
                sys.exit(f"{name} plane differs")
        if len(out) != len(want):
            sys.exit(f"{len(out)} bytes, expected {len(want)}")
        return
    ow, oh, odepth, out = read_pnm(out_path)
    packed = mode.endswith("_4444") or mode == "RGB_565"
    if (ow, oh, odepth) != ((2 * w, h, 1) if packed else (w, h, 4)):
        sys.exit(f"unexpected output size {ow}x{oh}x{odepth}")
    want = bytearray()
    for i in range(w * h):
        want += bytes(expected(mode, *ref[4 * i:4 * i + 4]))
    if bytes(out) != bytes(want):
        first = next(i for i in range(len(want)) if out[i] != want[i])
        sys.exit(f"{mode}: byte {first} is {out[first]}, expected {want[first]}")


if __name__ == "__main__":
    main()
