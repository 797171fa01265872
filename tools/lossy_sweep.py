#!/usr/bin/env python3
"""Encodes a table of sources with a table of lossy options and checks that
every file decodes to the same planes in vordec (-yuv), in the reference VP8
decoder (vpxdec --i420 on vp8-to-ivf output) and in oracle-webp (yuv/yuva),
and, with -f 0, that the encoder's reconstruction (-d dump) is those planes.

    lossy_sweep.py BUILD_DIR [--quick] [--photos DIR ...]

Needs the oracles on PATH (oracle-webp, vp8-to-ivf, vpxdec; exit status 77
without them). --quick runs the fixed small sample used by the test suite.
Exit status 1 on any mismatch.
"""
import itertools
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PLANES = os.path.join(HERE, "..", "tests", "cli", "vordec_planes.py")


def write_pam(path, w, h, pixels, alpha):
    depth = 4 if alpha else 3
    tupl = "RGB_ALPHA" if alpha else "RGB"
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL 255\n"
                f"TUPLTYPE {tupl}\nENDHDR\n".encode())
        f.write(bytes(pixels))


def make_sources(tmp):
    rnd = random.Random(12)
    out = {}

    def add(name, w, h, fn, alpha=False):
        px = []
        for y in range(h):
            for x in range(w):
                px.extend(fn(x, y)[:4 if alpha else 3])
        path = os.path.join(tmp, name + ".pam")
        write_pam(path, w, h, px, alpha)
        out[name] = path

    noise = lambda x, y: [rnd.randrange(256) for _ in range(4)]
    grad = lambda x, y: [(x * 7) & 255, (y * 5) & 255, (x + y) & 255, 255]
    add("1x1", 1, 1, lambda x, y: [200, 30, 90])
    add("2x2", 2, 2, noise)
    add("15x17", 15, 17, noise)
    add("17x33", 17, 33, grad)
    add("flat", 48, 48, lambda x, y: [128, 128, 128])
    add("noise", 64, 48, noise)
    add("gradient", 96, 64, grad)
    add("4100x40", 4100, 40, grad)
    add("40x4100", 40, 4100, noise)
    add("rgba", 70, 50,
        lambda x, y: [(x * 3) & 255, (y * 9) & 255, 77, (x * y) & 255], True)
    return out


QUICK_SOURCES = ["1x1", "15x17", "17x33", "flat", "noise", "rgba"]
QUICK_OPTIONS = [
    "-m 0", "-m 2", "-m 4", "-m 6",
    "-m 1 -q 0", "-m 5 -q 100", "-m 3 -segments 1 -af",
    "-m 4 -sns 100 -segments 4 -f 100 -sharpness 7 -nostrong",
    "-m 2 -low_memory -partition_limit 100", "-m 6 -pass 10 -size 800",
]

FULL_OPTIONS = (
    [f"-m {m}" for m in range(7)] +
    [f"-q {q}" for q in (0, 25, 75, 100)] +
    [f"-segments {s}" for s in (1, 2, 3, 4)] +
    [f"-sns {s}" for s in (0, 50, 100)] +
    [f"-f {f}" for f in (0, 60, 100)] +
    ["-sharpness 0", "-sharpness 7", "-nostrong", "-partition_limit 0",
     "-partition_limit 100", "-pass 1", "-pass 10", "-low_memory",
     "-low_memory -m 6", "-af", "-af -segments 1", "-sharp_yuv", "-mt",
     "-jpeg_like", "-pre 1", "-size 2000", "-psnr 38", "-alpha_q 50",
     "-partition_limit 50 -m 1", "-noalpha", "-blend_alpha 0xff8000", "-exact",
     "-alpha_method 0", "-alpha_filter best", "-alpha_filter none", "-alpha_cleanup",
     "-alpha_q 0", "-m 0 -alpha_q 30 -mt"] +
    [f"-preset {p}" for p in ("default", "photo", "picture", "drawing",
                              "icon", "text")] +
    [f"-m {m} -f 0" for m in range(7)]
)


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def check(build, src, opts, tmp, w_h):
    vorenc = os.path.join(build, "bin", "vorenc")
    vordec = os.path.join(build, "bin", "vordec")
    out = os.path.join(tmp, "o.webp")
    dump = os.path.join(tmp, "d.pgm")
    args = opts.split()
    filter_off = "-f" in args and args[args.index("-f") + 1] == "0" and "-af" not in args
    cmd = [vorenc, "-quiet", src, "-o", out] + args + (["-d", dump] if filter_off else [])
    r = run(cmd)
    if r.returncode != 0:
        return "encode failed: " + r.stderr.decode(errors="replace")[-300:]
    planes = {}
    r = run([vordec, out, "-yuv", "-o", os.path.join(tmp, "a.yuv")])
    if r.returncode != 0:
        return "vordec failed"
    planes["vordec"] = open(os.path.join(tmp, "a.yuv"), "rb").read()
    has_alpha = b"ALPH" in open(out, "rb").read()[:64]
    r = run(["oracle-webp", "yuva" if has_alpha else "yuv", out, os.path.join(tmp, "b.yuv")])
    if r.returncode != 0:
        return "oracle-webp failed: " + r.stdout.decode(errors="replace")[-200:]
    planes["oracle-webp"] = open(os.path.join(tmp, "b.yuv"), "rb").read()
    ivf = os.path.join(tmp, "o.ivf")
    if run(["vp8-to-ivf", out, ivf]).returncode != 0:
        return "vp8-to-ivf failed"
    if run(["vpxdec", "--i420", "-o", os.path.join(tmp, "c.yuv"), ivf]).returncode != 0:
        return "vpxdec failed"
    planes["vpxdec"] = open(os.path.join(tmp, "c.yuv"), "rb").read()
    w, h = w_h
    yuv_len = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    ref = planes["vordec"][:yuv_len]
    for name in ("oracle-webp", "vpxdec"):
        if planes[name][:yuv_len] != ref:
            return f"{name} planes differ from vordec"
    if has_alpha and planes["oracle-webp"][yuv_len:] != planes["vordec"][yuv_len:]:
        return "alpha planes differ"
    if filter_off:
        flat = os.path.join(tmp, "d.yuv")
        if run([sys.executable, PLANES, dump, str(w), str(h), flat]).returncode != 0:
            return "bad dump"
        if open(flat, "rb").read()[:yuv_len] != ref:
            return "reconstruction differs from the decoded planes"
    return None


def size_of(path):
    if path.endswith(".pam"):
        head = open(path, "rb").read(200).decode(errors="replace").split("\n")
        vals = dict(l.split(" ", 1) for l in head if " " in l)
        return int(vals["WIDTH"]), int(vals["HEIGHT"])
    from struct import unpack
    with open(path, "rb") as f:
        data = f.read(32)
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return unpack(">II", data[16:24])
    raise SystemExit("size unknown: " + path)


def main():
    build = sys.argv[1]
    missing = [t for t in ("oracle-webp", "vp8-to-ivf", "vpxdec") if not shutil.which(t)]
    if missing:
        print("skipped: not on PATH: " + " ".join(missing))
        sys.exit(77)
    quick = "--quick" in sys.argv
    photos = []
    if "--photos" in sys.argv:
        photos = sys.argv[sys.argv.index("--photos") + 1:]
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        sources = make_sources(tmp)
        names = QUICK_SOURCES if quick else list(sources)
        srcs = [(n, sources[n]) for n in names] + [(os.path.basename(p), p) for p in photos]
        options = QUICK_OPTIONS if quick else FULL_OPTIONS
        for (name, path), opts in itertools.product(srcs, options):
            count += 1
            err = check(build, path, opts, tmp, size_of(path))
            if err:
                failures += 1
                print(f"FAIL {name} [{opts}]: {err}")
    print(f"{count - failures}/{count} cases agree")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
