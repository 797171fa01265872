#!/usr/bin/env python3
"""Turns a planar PGM written by `vordec -pgm` back into flat Y, U, V (and A)
planes, so that it can be compared byte for byte with a raw YUV decode.

    vordec_planes.py IN.pgm W H OUT.yuv

The PGM must be (W + 1) & ~1 wide and H + (H + 1) / 2 (+ H with alpha) high,
with a zero byte after each luma and alpha row when W is odd.
"""
import sys


def main():
    src, w, h, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = open(src, "rb").read()
    fields = data.split(b"\n", 3)
    if fields[0] != b"P5" or fields[2] != b"255":
        sys.exit("not a P5 file with maxval 255")
    pw, ph = (int(v) for v in fields[1].split())
    body = fields[3]
    uw, uh = (w + 1) // 2, (h + 1) // 2
    if pw != (w + 1) & ~1 or ph not in (h + uh, 2 * h + uh):
        sys.exit(f"unexpected size {pw}x{ph}")
    if len(body) != pw * ph:
        sys.exit(f"{len(body)} bytes of samples, expected {pw * ph}")
    rows = [body[i * pw:(i + 1) * pw] for i in range(ph)]
    for r in rows[:h] + rows[h + uh:]:
        if w & 1 and r[w] != 0:
            sys.exit("odd rows must end with a zero byte")
    y = b"".join(r[:w] for r in rows[:h])
    u = b"".join(r[:uw] for r in rows[h:h + uh])
    v = b"".join(r[uw:2 * uw] for r in rows[h:h + uh])
    a = b"".join(r[:w] for r in rows[h + uh:])
    open(dst, "wb").write(y + u + v + a)


if __name__ == "__main__":
    main()
