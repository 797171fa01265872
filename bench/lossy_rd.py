#!/usr/bin/env python3
"""Rate-distortion and speed of the lossy encoder against its peers.

Encodes the open-corpus photos (the Kodak PNGs and the camera JPEGs, decoded
with djpeg) and a few graphics with `vorenc` (-m 4 and -m 6), `cjpeg
-optimize` and the reference VP8 encoder (key frames only), decodes every
result, and measures bytes, SSIM and PSNR (`oracle-img`) and the butteraugli
distance. It then reports, per peer, the byte ratio at equal SSIM and at
equal butteraugli distance, the encoders' time per megapixel (medians of
alternating runs, CPU time of the child), the SIMD speed-up of whole encodes,
and draws one rate-distortion chart per image class as SVG.

Run by hand (never in CI); needs the oracles on PATH (/tmp/oracles-bin):
    python3 bench/lossy_rd.py [--build build] [--out bench-out] [--jobs 6]
Outputs in --out: results.tsv (one row per encode), timing.tsv,
summary.md (the tables) and rd-<class>.svg.
"""

import argparse
import concurrent.futures
import math
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.environ.get("VOR_SHARED_DIR", os.path.join(ROOT, "..", "shared"))
CORPUS = os.environ.get("CORPUS", os.path.join(SHARED, "corpus"))
ORACLES = os.environ.get("ORACLES_BIN", "/tmp/oracles-bin")

KODAK = ["kodim01", "kodim03", "kodim05", "kodim07", "kodim09", "kodim13",
         "kodim19", "kodim23"]
# Camera photos of at least 300x200 pixels.
JPEGS = ["exif-samples/22-canon_tags.jpg", "exif-samples/45-gps_ifd.jpg",
         "exif-samples/DSCN0010.jpg", "exif-samples/Reconyx_HC500_Hyperfire.jpg",
         "exif-samples/fujifilm-dx10.jpg", "exif-samples/kodak-dc240.jpg",
         "exif-samples/landscape_1.jpg", "exif-samples/nikon-e950.jpg",
         "exif-samples/olympus-d320l.jpg", "exif-samples/portrait_5.jpg",
         "pillow/flower.jpg",
         "unsplash/janice-gill-0PueFmKKF28-unsplash.jpg",
         "unsplash/mike-castro-demaria-94BUerwdFP8-unsplash.jpg"]
GRAPHICS = ["screenshots/cargo-build-info.png", "screenshots/kcachegrind_xtree.png",
            "screenshots/youtube-stream-analytics.png",
            "drawings/gnupg-card-architecture.png",
            "drawings/networkx-test_display_complex.png",
            "drawings/effect_mandelbrot.png"]
CLASSES = {"kodak": "Kodak photos", "jpeg": "camera JPEG photos",
           "graphics": "graphics"}

# Every quality for the default method (the equal-quality matching takes the
# smallest output at least as good, so coarse steps would favour the peers);
# every fifth for -m 6, which is only drawn.
VORENC_Q = list(range(5, 96))
VORENC_Q_M6 = list(range(5, 96, 5))
CJPEG_Q = list(range(5, 96, 10))
# Quantiser indices of the reference VP8 encoder (0..63), coarse to fine.
VPX_Q = [63, 56, 48, 40, 33, 27, 21, 16, 11, 7, 4]
# Best intra settings found (see the README's benchmark section).
VPX_SETTINGS = ["--best", "--tune=ssim"]

ENCODERS = ["vorenc -m 4", "vorenc -m 6", "cjpeg -optimize", "vpxenc"]
PEERS = ["cjpeg -optimize", "vpxenc"]
COLOURS = {"vorenc -m 4": "#d62728", "vorenc -m 6": "#ff7f0e",
           "cjpeg -optimize": "#1f77b4", "vpxenc": "#2ca02c"}


def run(cmd, stdout=None):
    """Runs a command; returns (ok, captured stdout text, child CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with subprocess.Popen(cmd, stdout=stdout if stdout else subprocess.PIPE,
                          stderr=subprocess.PIPE) as p:
        out, _ = p.communicate()
        ok = p.returncode == 0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return ok, (out.decode(errors="replace") if out else ""), cpu


def run_timed(cmd, stdout_path=None):
    """Runs one command alone and returns its CPU time (user + system)."""
    if stdout_path:
        with open(stdout_path, "wb") as f:
            p = subprocess.Popen(cmd, stdout=f, stderr=subprocess.DEVNULL)
    else:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        return None
    return usage.ru_utime + usage.ru_stime


class Image:
    def __init__(self, cls, name, src, work):
        self.cls, self.name, self.src = cls, name, src
        self.dir = os.path.join(work, cls, name)
        self.ppm = os.path.join(self.dir, "ref.ppm")
        self.png = os.path.join(self.dir, "ref.png")
        self.yuv = os.path.join(self.dir, "ref.yuv")
        self.width = self.height = 0

    @property
    def pixels(self):
        return self.width * self.height


def prepare(img):
    """Reference picture as PPM (encoder input), PNG (metrics) and I420."""
    os.makedirs(img.dir, exist_ok=True)
    if img.src.endswith(".jpg") or img.src.endswith(".jpeg"):
        ok, _, _ = run(["djpeg", "-pnm", "-outfile", img.ppm, img.src])
    else:
        # Transparent graphics are flattened on white: the peers have no alpha.
        with open(img.ppm, "wb") as f:
            ok, _, _ = run(["pngtopam", "-mix", "-background=white", img.src],
                           stdout=f)
    if not ok:
        return False
    with open(img.ppm, "rb") as f:
        data = f.read()
    m = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        return False
    img.width, img.height = int(m.group(2)), int(m.group(3))
    if m.group(1) == b"P5":  # grey: the same samples in R, G and B
        grey = data[m.end():m.end() + img.pixels]
        rgb = bytearray(3 * len(grey))
        for c in range(3):
            rgb[c::3] = grey
        with open(img.ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (img.width, img.height) + bytes(rgb))
    with open(img.png, "wb") as f:
        ok, _, _ = run(["pamtopng", img.ppm], stdout=f)
    ok = ok and run(["yuvtool", "image", img.png, img.yuv])[0]
    return ok


def encode_cmds(args, img, encoder, q, out, noasm=False):
    """Command that encodes img at setting q into out (list of argv lists)."""
    if encoder.startswith("vorenc"):
        method = encoder.split()[-1]
        source = ([img.yuv, "-s", str(img.width), str(img.height)] if args.same_yuv
                  else [img.ppm])
        cmd = ([args.vorenc] + source + ["-q", str(q), "-m", method, "-quiet"]
               + args.vorenc_options + ["-o", out])
        if noasm:
            cmd.insert(1, "-noasm")
        return cmd
    if encoder == "cjpeg -optimize":
        return ["cjpeg", "-optimize", "-quality", str(q), "-outfile", out,
                img.ppm]
    return (["vpxenc", "--codec=vp8", "--ivf", "-q", "--i420",
             "--width=%d" % img.width, "--height=%d" % img.height,
             "--kf-min-dist=0", "--kf-max-dist=0", "--lag-in-frames=0",
             "--auto-alt-ref=0", "--disable-warning-prompt", "--end-usage=q",
             "--min-q=%d" % q, "--max-q=%d" % q, "--cq-level=%d" % q]
            + args.vpx_settings + ["-o", out, img.yuv])


def settings(encoder):
    if encoder == "vorenc -m 6":
        return VORENC_Q_M6
    if encoder.startswith("vorenc"):
        return VORENC_Q
    return CJPEG_Q if encoder.startswith("cjpeg") else VPX_Q


def measure(args, img, encoder, q):
    """Encodes, decodes and measures one point; returns a result dict."""
    tag = "%s-%s" % (encoder.split()[0] + encoder.split()[-1], q)
    base = os.path.join(img.dir, tag)
    dec_png = base + ".png"
    if encoder.startswith("vorenc"):
        coded = base + ".webp"
        if not run(encode_cmds(args, img, encoder, q, coded))[0]:
            return None
        ok = run([args.vordec, coded, "-quiet", "-o", dec_png])[0]
    elif encoder.startswith("cjpeg"):
        coded = base + ".jpg"
        if not run(encode_cmds(args, img, encoder, q, coded))[0]:
            return None
        dec_ppm = base + ".ppm"
        ok = run(["djpeg", "-pnm", "-outfile", dec_ppm, coded])[0]
        if ok:
            with open(dec_png, "wb") as f:
                ok = run(["pamtopng", dec_ppm], stdout=f)[0]
    else:
        ivf = base + ".ivf"
        coded = base + ".webp"
        if not run(encode_cmds(args, img, encoder, q, ivf))[0]:
            return None
        # The key frame is wrapped as a WebP file and decoded by our decoder,
        # so both VP8 encoders are seen through the same upsampling.
        ok = run(["ivf-to-webp", ivf, coded])[0]
        ok = ok and run([args.vordec, coded, "-quiet", "-o", dec_png])[0]
    if not ok:
        return None
    size = os.path.getsize(coded)
    ok1, ssim_out, _ = run(["oracle-img", "ssim", img.png, dec_png])
    ok2, psnr_out, _ = run(["oracle-img", "psnr", img.png, dec_png])
    ok3, ba_out, _ = run(["butteraugli", img.png, dec_png])
    m1 = re.search(r"ssim: ([0-9.]+)", ssim_out)
    m2 = re.search(r"psnr: ([0-9.inf]+)", psnr_out)
    m3 = re.search(r"([0-9.]+)", ba_out)
    if not (ok1 and ok2 and ok3 and m1 and m2 and m3):
        return None
    ssim = float(m1.group(1))
    for f in (coded, dec_png, base + ".ppm", base + ".ivf"):
        if os.path.exists(f):
            os.remove(f)
    return {"class": img.cls, "image": img.name, "encoder": encoder, "q": q,
            "pixels": img.pixels, "bytes": size,
            "bpp": 8.0 * size / img.pixels, "ssim": ssim,
            "ssim_db": -10 * math.log10(max(1e-10, 1 - ssim)),
            "psnr": float(m2.group(1)) if m2.group(1) != "inf" else 99.0,
            "butteraugli": float(m3.group(1))}


def equal_quality_ratio(results, peer, key, better):
    """Total vorenc (-m 4) bytes over total peer bytes at equal quality.

    For each image and each peer point, the smallest vorenc output whose
    metric is at least as good as the peer's is taken; points that no
    vorenc output reaches are left out of both totals (and counted).
    """
    ours_total = peer_total = 0
    missed = used = 0
    images = sorted({(r["class"], r["image"]) for r in results})
    for cls, name in images:
        ours = [r for r in results if r["image"] == name and r["class"] == cls
                and r["encoder"] == "vorenc -m 4"]
        theirs = [r for r in results if r["image"] == name
                  and r["class"] == cls and r["encoder"] == peer]
        for p in theirs:
            good = [r["bytes"] for r in ours if better(r[key], p[key])]
            if not good:
                missed += 1
                continue
            used += 1
            ours_total += min(good)
            peer_total += p["bytes"]
    ratio = ours_total / peer_total if peer_total else float("nan")
    return ratio, used, missed


def interpolated_ratio(results, peer):
    """The same ratio with vorenc's bytes interpolated (log-linear in bytes)
    at the peer's SSIM in dB: what the ratio tends to with finer steps."""
    ours_total = peer_total = 0.0
    for cls, name in sorted({(r["class"], r["image"]) for r in results}):
        ours = sorted((r["ssim_db"], r["bytes"]) for r in results
                      if r["image"] == name and r["class"] == cls
                      and r["encoder"] == "vorenc -m 4")
        for p in results:
            if p["image"] != name or p["class"] != cls or p["encoder"] != peer:
                continue
            for (s0, b0), (s1, b1) in zip(ours, ours[1:]):
                if s0 <= p["ssim_db"] <= s1 and s1 > s0:
                    t = (p["ssim_db"] - s0) / (s1 - s0)
                    ours_total += math.exp(math.log(b0) * (1 - t) + math.log(b1) * t)
                    peer_total += p["bytes"]
                    break
    return ours_total / peer_total if peer_total else float("nan")


def matched_setting(results, encoder, target_ssim_db):
    """The encoder's setting whose mean SSIM on the photos is closest."""
    best = None
    for q in settings(encoder):
        rows = [r for r in results if r["encoder"] == encoder and r["q"] == q
                and r["class"] != "graphics"]
        if rows:
            d = abs(statistics.mean(r["ssim_db"] for r in rows) - target_ssim_db)
            if best is None or d < best[0]:
                best = (d, q)
    return best[1] if best else None


def timing_settings(results):
    """vorenc at -q 75; each peer at its setting of the nearest SSIM."""
    rows = [r for r in results if r["encoder"] == "vorenc -m 4" and r["q"] == 75
            and r["class"] != "graphics"]
    target = statistics.mean(r["ssim_db"] for r in rows) if rows else None
    out = {"vorenc": 75, "cjpeg -optimize": 75, "vpxenc": 21}
    if target is not None:
        for peer in PEERS:
            q = matched_setting(results, peer, target)
            if q is not None:
                out[peer] = q
    return out


def timing(args, images, at):
    """CPU seconds per megapixel: medians of alternating runs."""
    v = at["vorenc"]
    cases = [("vorenc -m 0", v), ("vorenc -m 4", v), ("vorenc -m 6", v),
             ("vorenc -m 0 -noasm", v), ("vorenc -m 4 -noasm", v),
             ("vorenc -m 6 -noasm", v), ("cjpeg -optimize", at["cjpeg -optimize"]),
             ("vpxenc", at["vpxenc"])]
    if args.peers_only:
        cases = [c for c in cases if not c[0].startswith("vorenc")]
    samples = {c[0]: [] for c in cases}
    out = tempfile.mkdtemp(dir=args.scratch)
    for img in images:
        for _ in range(args.repeats):
            for name, q in cases:  # alternate the encoders in every round
                noasm = name.endswith("-noasm")
                enc = name.replace(" -noasm", "")
                if enc.startswith("vorenc"):
                    enc = "vorenc -m " + enc.split()[-1]
                target = os.path.join(out, "t." + ("ivf" if enc == "vpxenc" else "x"))
                cpu = run_timed(encode_cmds(args, img, enc, q, target, noasm))
                if cpu is not None:
                    samples[name].append(cpu / (img.pixels / 1e6))
    shutil.rmtree(out, ignore_errors=True)
    return {k: (statistics.median(v) if v else float("nan"))
            for k, v in samples.items()}


# ----------------------------------------------------------------------------
# SVG chart, written by hand: bits per pixel against SSIM in dB.

def curve(results, cls, encoder):
    """Mean bpp and mean SSIM (dB) over the class's images, per setting."""
    pts = []
    for q in sorted({r["q"] for r in results if r["encoder"] == encoder}):
        rows = [r for r in results if r["class"] == cls
                and r["encoder"] == encoder and r["q"] == q]
        if rows:
            pts.append((statistics.mean(r["bpp"] for r in rows),
                        statistics.mean(r["ssim_db"] for r in rows)))
    return sorted(pts)


def svg_chart(results, cls, title):
    W, H, L, R, T, B = 640, 440, 60, 170, 40, 50
    lines = {e: curve(results, cls, e) for e in ENCODERS}
    pts = [p for v in lines.values() for p in v]
    if not pts:
        return None
    xmax = max(p[0] for p in pts) * 1.05
    ymin = math.floor(min(p[1] for p in pts))
    ymax = math.ceil(max(p[1] for p in pts))
    if ymax <= ymin:
        ymax = ymin + 1

    def X(v):
        return L + (W - L - R) * v / xmax

    def Y(v):
        return T + (H - T - B) * (1 - (v - ymin) / (ymax - ymin))

    o = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
         'font-family="sans-serif" font-size="12">' % (W, H),
         '<rect width="100%" height="100%" fill="white"/>',
         '<text x="%d" y="22" font-size="14">%s</text>' % (L, esc(title))]
    step = nice_step(xmax)
    v = 0.0
    while v <= xmax + 1e-9:
        o.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>'
                 % (X(v), T, X(v), H - B))
        o.append('<text x="%.1f" y="%d" text-anchor="middle">%g</text>'
                 % (X(v), H - B + 16, round(v, 3)))
        v += step
    ystep = nice_step(ymax - ymin)
    v = math.ceil(ymin / ystep) * ystep
    while v <= ymax + 1e-9:
        o.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>'
                 % (L, Y(v), W - R, Y(v)))
        o.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>'
                 % (L - 6, Y(v) + 4, round(v, 3)))
        v += ystep
    o.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" '
             'stroke="black"/>' % (L, T, W - L - R, H - T - B))
    o.append('<text x="%d" y="%d" text-anchor="middle">bits per pixel</text>'
             % ((L + W - R) // 2, H - 12))
    o.append('<text transform="translate(16,%d) rotate(-90)" '
             'text-anchor="middle">SSIM (dB)</text>' % ((T + H - B) // 2))
    for i, (enc, pts) in enumerate(lines.items()):
        if not pts:
            continue
        c = COLOURS[enc]
        o.append('<polyline fill="none" stroke="%s" stroke-width="2" '
                 'points="%s"/>' % (c, " ".join("%.1f,%.1f" % (X(x), Y(y))
                                                for x, y in pts)))
        for x, y in pts[::max(1, len(pts) // 12)]:
            o.append('<circle cx="%.1f" cy="%.1f" r="2.5" fill="%s"/>'
                     % (X(x), Y(y), c))
        ly = T + 10 + 20 * i
        o.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" '
                 'stroke-width="2"/>' % (W - R + 12, ly, W - R + 36, ly, c))
        o.append('<text x="%d" y="%d">%s</text>' % (W - R + 42, ly + 4, esc(enc)))
    o.append("</svg>")
    return "\n".join(o) + "\n"


def nice_step(span):
    raw = span / 6 if span > 0 else 1
    mag = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 5, 10):
        if raw <= m * mag:
            return m * mag
    return 10 * mag


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# ----------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--out", default="bench-out")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--repeats", type=int, default=3,
                    help="timing rounds per image")
    ap.add_argument("--timing-images", type=int, default=10,
                    help="photos timed (default %(default)s)")
    ap.add_argument("--classes", default="kodak,jpeg,graphics")
    ap.add_argument("--quick", action="store_true",
                    help="two images per class, fewer settings")
    ap.add_argument("--peers-only", action="store_true",
                    help="measure cjpeg and vpxenc only")
    ap.add_argument("--timing-only", action="store_true",
                    help="time the encoders again; bytes and quality are read "
                    "from the results.tsv of an earlier run in --out")
    ap.add_argument("--same-yuv", action="store_true",
                    help="vorenc reads the I420 picture given to vpxenc "
                    "instead of converting the RGB one itself")
    ap.add_argument("--vorenc-options", default="",
                    help="extra vorenc options, to try other settings")
    ap.add_argument("--vpx-settings", default=" ".join(VPX_SETTINGS),
                    help="extra vpxenc options (default: %(default)s)")
    args = ap.parse_args()
    args.vpx_settings = args.vpx_settings.split()
    args.vorenc_options = args.vorenc_options.split()
    os.environ["PATH"] = ORACLES + os.pathsep + os.environ["PATH"]
    args.vorenc = os.path.abspath(os.path.join(args.build, "bin", "vorenc"))
    args.vordec = os.path.abspath(os.path.join(args.build, "bin", "vordec"))
    for tool in ("oracle-img", "butteraugli", "cjpeg", "djpeg", "vpxenc",
                 "ivf-to-webp", "yuvtool", "pngtopam", "pamtopng"):
        if not shutil.which(tool):
            sys.exit("missing %s (run the oracles' setup.sh)" % tool)
    os.makedirs(args.out, exist_ok=True)
    # Scratch on tmpfs: our tools sync a finished file before renaming it.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    args.scratch = tempfile.mkdtemp(prefix="lossy_rd.", dir=shm)
    # Our programs are copied, so that a rebuild during the run changes nothing.
    for prog in ("vorenc", "vordec"):
        path = getattr(args, prog)
        copy = os.path.join(args.scratch, prog)
        if os.path.exists(path):
            shutil.copy2(path, copy)
        setattr(args, prog, copy)
    global VORENC_Q, VORENC_Q_M6, CJPEG_Q, VPX_Q
    if args.quick:
        VORENC_Q, CJPEG_Q, VPX_Q = (list(range(10, 96, 5)), [10, 30, 50, 70, 90],
                                    [56, 40, 27, 16, 7])
        VORENC_Q_M6 = list(range(10, 96, 15))
    encoders = PEERS if args.peers_only else ENCODERS
    try:
        images = []
        for cls in args.classes.split(","):
            names = {"kodak": [os.path.join(CORPUS, "photo/kodak", k + ".png")
                               for k in KODAK],
                     "jpeg": [os.path.join(CORPUS, "photo/jpeg", j) for j in JPEGS],
                     "graphics": [os.path.join(CORPUS, "graphics", g)
                                  for g in GRAPHICS]}[cls]
            if args.quick:
                names = names[:2]
            for src in names:
                name = os.path.splitext(os.path.basename(src))[0]
                images.append(Image(cls, name, src, args.scratch))
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            ready = list(pool.map(prepare, images))
        images = [i for i, ok in zip(images, ready) if ok]
        if args.timing_only:
            results = read_results(args)
        else:
            jobs = [(img, e, q) for img in images for e in encoders
                    for q in settings(e)]
            results, failed = [], 0
            t0 = time.time()
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                for n, r in enumerate(pool.map(lambda j: measure(args, *j), jobs)):
                    if n % 200 == 0:
                        print("%d/%d" % (n, len(jobs)), file=sys.stderr, flush=True)
                    if r is None:
                        failed += 1
                    else:
                        results.append(r)
            print("measured %d points (%d failed) in %.0f s"
                  % (len(results), failed, time.time() - t0), file=sys.stderr)
            write_results(args, results)
        # Timing on the Kodak photos and the first camera photos, alone.
        photos = [i for i in images if i.cls != "graphics"]
        args.timing_at = timing_settings(results)
        args.timed = photos[:args.timing_images]
        times = timing(args, args.timed, args.timing_at)
        with open(os.path.join(args.out, "timing.tsv"), "w") as f:
            f.write("encoder\ts_per_mp\n")
            for k, v in times.items():
                f.write("%s\t%.5f\n" % (k, v))
        summary = report(args, results, times, images)
        with open(os.path.join(args.out, "summary.md"), "w") as f:
            f.write(summary)
        print(summary)
        for cls in {i.cls for i in images}:
            svg = svg_chart(results, cls, "Rate-distortion: %s" % CLASSES[cls])
            if svg:
                with open(os.path.join(args.out, "rd-%s.svg" % cls), "w") as f:
                    f.write(svg)
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)


def read_results(args):
    results = []
    with open(os.path.join(args.out, "results.tsv")) as f:
        keys = f.readline().rstrip("\n").split("\t")
        for line in f:
            r = dict(zip(keys, line.rstrip("\n").split("\t")))
            for k in ("q", "pixels", "bytes"):
                r[k] = int(r[k])
            for k in ("bpp", "ssim", "ssim_db", "psnr", "butteraugli"):
                r[k] = float(r[k])
            results.append(r)
    return results


def write_results(args, results):
    keys = ["class", "image", "encoder", "q", "pixels", "bytes", "bpp", "ssim",
            "ssim_db", "psnr", "butteraugli"]
    with open(os.path.join(args.out, "results.tsv"), "w") as f:
        f.write("\t".join(keys) + "\n")
        for r in results:
            f.write("\t".join(("%.5f" % r[k]) if isinstance(r[k], float)
                              else str(r[k]) for k in keys) + "\n")


def report(args, results, times, images):
    o = ["## Lossy encoding: bytes at equal quality and speed", ""]
    o.append("Images: " + ", ".join(
        "%d %s" % (sum(1 for i in images if i.cls == c), CLASSES[c])
        for c in CLASSES if any(i.cls == c for i in images))
        + ". vpxenc: key frames, `%s`." % " ".join(args.vpx_settings)
        + (" vorenc options: `%s`." % " ".join(args.vorenc_options)
           if args.vorenc_options else ""))
    o.append("")
    o.append("| class | peer | vorenc/peer bytes at equal SSIM | "
             "at equal butteraugli | at equal SSIM, interpolated | "
             "points (missed) |")
    o.append("|---|---|---|---|---|---|")
    for cls in CLASSES:
        rows = [r for r in results if r["class"] == cls]
        if not rows:
            continue
        for peer in PEERS:
            s, used, missed = equal_quality_ratio(
                rows, peer, "ssim", lambda a, b: a >= b)
            b, used_b, missed_b = equal_quality_ratio(
                rows, peer, "butteraugli", lambda a, b: a <= b)
            o.append("| %s | %s | %.3f | %.3f | %.3f | %d (%d) / %d (%d) |"
                     % (CLASSES[cls], peer, s, b, interpolated_ratio(rows, peer),
                        used, missed, used_b, missed_b))
    if times:
        o.append("")
        at = args.timing_at
        o.append("CPU time per megapixel (medians of %d alternating rounds on "
                 "%d photos; vorenc at -q %d, the peers at the setting of the "
                 "nearest mean SSIM: cjpeg -quality %d, vpxenc quantiser %d):"
                 % (args.repeats, len(args.timed), at["vorenc"],
                    at["cjpeg -optimize"], at["vpxenc"]))
        o.append("")
        o.append("| encoder | s/MP | SIMD speed-up |")
        o.append("|---|---|---|")
        for name, v in times.items():
            if name.endswith("-noasm"):
                continue
            plain = times.get(name + " -noasm")
            up = ("%.2fx" % (plain / v)) if plain and v == v and v > 0 else ""
            o.append("| %s | %.3f | %s |" % (name, v, up))
        if times.get("vpxenc") and "vorenc -m 4" in times:
            o.append("")
            o.append("vorenc -m 4 / vpxenc time: %.2f"
                     % (times["vorenc -m 4"] / times["vpxenc"]))
    return "\n".join(o) + "\n"


if __name__ == "__main__":
    main()
