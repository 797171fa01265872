#!/usr/bin/env python3
"""Reference RGB output of a decoded picture, from its raw I420 planes.

  yuv_to_rgb_ref.py W H IN.yuv OUT [--nofancy]

IN.yuv is what `vordec -yuv` writes (Y, U, V, then W x H alpha when the file
has alpha). OUT is a PPM ("P6") without alpha, a PAM (RGB_ALPHA) with it,
the bytes `vordec -ppm` / `vordec -pam` must write. Integer formulas of the
output pipeline: 14-bit fixed-point Rec. 601 and, by default, the 9-3-3-1
fancy chroma upsampler.
"""
import sys


def clip8(v):
    return 0 if v < 0 else 255 if v >= 16384 else v >> 6


def rgb(y, u, v):
    yy = y * 19077 >> 8
    return (clip8(yy + (v * 26149 >> 8) - 14234),
            clip8(yy - (u * 6419 >> 8) - (v * 13320 >> 8) + 8708),
            clip8(yy + (u * 33050 >> 8) - 17685))


def fancy(plane, uv_w, uv_h, i, j):
    if j == 0:
        near = far = 0
    elif j & 1:
        near, far = (j - 1) // 2, min((j + 1) // 2, uv_h - 1)
    else:
        near, far = j // 2, j // 2 - 1

    def at(r, c):
        return plane[r * uv_w + c]

    def edge(k):
        return (3 * at(near, k) + at(far, k) + 2) >> 2
    if i == 0:
        return edge(0)
    k = (i + 1) // 2
    if k >= uv_w:
        return edge(uv_w - 1)
    tl, t, l, c = at(near, k - 1), at(near, k), at(far, k - 1), at(far, k)
    avg = tl + t + l + c + 8
    if i & 1:
        return (((avg + 2 * (t + l)) >> 3) + tl) >> 1
    return (((avg + 2 * (tl + c)) >> 3) + t) >> 1


def main():
    w, h, src, dst = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    nofancy = "--nofancy" in sys.argv[5:]
    data = open(src, "rb").read()
    uv_w, uv_h = (w + 1) // 2, (h + 1) // 2
    ysz, csz = w * h, uv_w * uv_h
    Y, U, V = data[:ysz], data[ysz:ysz + csz], data[ysz + csz:ysz + 2 * csz]
    A = data[ysz + 2 * csz:]
    if len(A) not in (0, ysz) or len(V) != csz:
        sys.exit("bad plane sizes")
    out = bytearray()
    for j in range(h):
        for i in range(w):
            if nofancy:
                u, v = U[(j // 2) * uv_w + i // 2], V[(j // 2) * uv_w + i // 2]
            else:
                u, v = fancy(U, uv_w, uv_h, i, j), fancy(V, uv_w, uv_h, i, j)
            out += bytes(rgb(Y[j * w + i], u, v))
            if A:
                out.append(A[j * w + i])
    if A:
        head = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h)
    else:
        head = b"P6\n%d %d\n255\n" % (w, h)
    open(dst, "wb").write(head + bytes(out))


main()
