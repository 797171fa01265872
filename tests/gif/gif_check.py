#!/usr/bin/env python3
"""Checks on GIF outputs and their composites (PAM files written by an
independent decoder's `frames` command).

  gif_check.py palette F.gif MAX
      one global table of at most MAX entries, no local tables (GIF blocks
      parsed here; pixels are not decoded)
  gif_check.py by-use F.gif DIR
      the global table's entries are sorted by how often the composites in
      DIR show them, and each is shown at least once
  gif_check.py in-palette F.gif DIR
      every opaque composite pixel is a colour of the global table
  gif_check.py same-alpha DIR1 DIR2
      the composites are transparent at exactly the same places
  gif_check.py replicated SRC_DIR OUT_DIR FX FY
      OUT pixel (x, y) equals SRC pixel (x // FX, y // FY)
  gif_check.py region A.pam AX B.pam BX W [AY BY H]
      columns AX.. (rows AY..) of A equal columns BX.. (rows BY..) of B
      (RGBA); exit 1 otherwise
  gif_check.py tiled A.pam TX TY
      pixel (x, y) equals pixel (x % TX, y % TY), and the tile is not flat
  gif_check.py channels A.pam STEP
      every opaque channel value is a multiple of STEP
  gif_check.py colors A.pam
      prints the distinct opaque colours as #RRGGBB lines, sorted
"""
import os
import sys


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    head, _, rest = data.partition(b"ENDHDR\n")
    fields = dict(l.split(b" ", 1) for l in head.split(b"\n")[1:] if b" " in l)
    w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
    px = [tuple(rest[(i * depth):(i * depth) + depth]) for i in range(w * h)]
    if depth == 3:
        px = [p + (255,) for p in px]
    return w, h, px


def frames(d):
    return [os.path.join(d, n) for n in sorted(os.listdir(d)) if n.endswith(".pam")]


def global_table(path):
    with open(path, "rb") as f:
        g = f.read()
    flags = g[10]
    table = []
    if flags & 0x80:
        n = 2 << (flags & 7)
        table = [tuple(g[13 + 3 * i:16 + 3 * i]) for i in range(n)]
    # Walk blocks to find local tables.
    pos = 13 + 3 * len(table)
    local = 0
    while pos < len(g) and g[pos] != 0x3B:
        if g[pos] == 0x21:
            pos += 2
            while g[pos]:
                pos += g[pos] + 1
            pos += 1
        elif g[pos] == 0x2C:
            pf = g[pos + 9]
            pos += 10
            if pf & 0x80:
                local += 1
                pos += 3 * (2 << (pf & 7))
            pos += 1
            while g[pos]:
                pos += g[pos] + 1
            pos += 1
        else:
            break
    return table, local


def fail(msg):
    print(msg)
    sys.exit(1)


def main():
    cmd, a = sys.argv[1], sys.argv[2:]
    if cmd == "palette":
        table, local = global_table(a[0])
        # The written table is padded to a power of two; the screen's colour
        # count is what the writer was given, so only the bound is checked.
        if local:
            fail("%d local color tables" % local)
        if len(table) > max(2, 1 << (int(a[1]) - 1).bit_length()):
            fail("global table has %d entries" % len(table))
    elif cmd == "by-use":
        table, _ = global_table(a[0])
        counts = {}
        for p in frames(a[1]):
            for px in read_pam(p)[2]:
                if px[3]:
                    counts[px[:3]] = counts.get(px[:3], 0) + 1
        used = [counts.get(c, 0) for c in table]
        # Padding entries at the end are unused copies; count only distinct leading entries.
        n = len(counts)
        if sorted(counts.values(), reverse=True) != used[:n]:
            fail("not sorted by use: %s" % used)
        if any(c == 0 for c in used[:n]):
            fail("unused entry among the first %d: %s" % (n, used))
    elif cmd == "in-palette":
        table = set(global_table(a[0])[0])
        for p in frames(a[1]):
            for px in read_pam(p)[2]:
                if px[3] and px[:3] not in table:
                    fail("%s: colour %s not in the palette" % (p, px[:3]))
    elif cmd == "same-alpha":
        f1, f2 = frames(a[0]), frames(a[1])
        if len(f1) != len(f2):
            fail("frame counts differ")
        for p, q in zip(f1, f2):
            x, y = read_pam(p), read_pam(q)
            if x[:2] != y[:2] or [v[3] == 0 for v in x[2]] != [v[3] == 0 for v in y[2]]:
                fail("%s: transparency differs" % q)
    elif cmd == "replicated":
        fx, fy = int(a[2]), int(a[3])
        for p, q in zip(frames(a[0]), frames(a[1])):
            sw, sh, s = read_pam(p)
            ow, oh, o = read_pam(q)
            if (ow, oh) != (sw * fx, sh * fy):
                fail("size %dx%d" % (ow, oh))
            for y in range(oh):
                for x in range(ow):
                    if o[y * ow + x] != s[(y // fy) * sw + x // fx]:
                        fail("%s: pixel %d,%d" % (q, x, y))
    elif cmd == "region":
        aw, ah, ap = read_pam(a[0])
        bw, bh, bp = read_pam(a[2])
        ax, bx, w = int(a[1]), int(a[3]), int(a[4])
        ay, by, h = (int(a[5]), int(a[6]), int(a[7])) if len(a) > 5 else (0, 0, min(ah, bh))
        for y in range(h):
            for i in range(w):
                if ap[(y + ay) * aw + ax + i] != bp[(y + by) * bw + bx + i]:
                    fail("differ at row %d column %d" % (y, i))
    elif cmd == "tiled":
        w, h, p = read_pam(a[0])
        tx, ty = int(a[1]), int(a[2])
        for y in range(h):
            for x in range(w):
                if p[y * w + x] != p[(y % ty) * w + x % tx]:
                    fail("pixel %d,%d breaks the tile" % (x, y))
        if len({p[y * w + x] for y in range(ty) for x in range(tx)}) < 2:
            fail("flat tile")
    elif cmd == "channels":
        step = int(a[1])
        for px in read_pam(a[0])[2]:
            if px[3] and any(c % step for c in px[:3]):
                fail("colour %s" % (px[:3],))
    elif cmd == "colors":
        for c in sorted({px[:3] for px in read_pam(a[0])[2] if px[3]}):
            print("#%02X%02X%02X" % c)
    else:
        fail("unknown command " + cmd)


main()
