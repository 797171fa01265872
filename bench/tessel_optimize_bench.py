#!/usr/bin/env python3
"""Bytes, time and peak memory of tessel -O1/-O2/-O3 (run by hand).

    python3 bench/tessel_optimize_bench.py build/bin/tessel [CORPUS_DIR] [-r RUNS]

Sets:
  stored     the corpus animations (2 frames or more) as they are: mostly
             already optimised;
  full-frame the same animations after -U (those it accepts), and a
             video-like animation merged from the corpus's single-frame video
             pictures;
  synthetic  2000 small full-screen frames; 500 frames of 256 local colours
             each (none shared), from tests/gif/gifmake.py.
Per set: input bytes, output bytes per level and their ratio to the input,
the median wall time over RUNS runs and the peak resident memory; files
that grow are listed.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def frames(tessel, gif):
    r = run([tessel, "-I", gif])
    m = re.search(rb" (\d+) images?\n", r.stdout)
    return int(m.group(1)) if r.returncode == 0 and m else 0


def timed(args, runs):
    times, peak = [], 0
    for _ in range(runs):
        r = run(["/usr/bin/time", "-f", "%e %M"] + args)
        last = r.stderr.decode().strip().split("\n")[-1].split()
        times.append(float(last[0]))
        peak = max(peak, int(last[1]))
    times.sort()
    return r.returncode, times[len(times) // 2], peak


def measure(tessel, name, gifs, tmp, runs):
    total_in = 0
    total = {1: 0, 2: 0, 3: 0}
    time = {1: 0.0, 2: 0.0, 3: 0.0}
    peak = {1: 0, 2: 0, 3: 0}
    grow = []
    for gif in gifs:
        size = os.path.getsize(gif)
        outs = {}
        for level in (1, 2, 3):
            out = os.path.join(tmp, "out.gif")
            rc, t, m = timed([tessel, "-w", f"-O{level}", gif, "-o", out], runs)
            if rc != 0:
                break
            outs[level] = os.path.getsize(out)
            time[level] += t
            peak[level] = max(peak[level], m)
        if len(outs) < 3:
            print(f"  {gif}: tessel failed, left out")
            continue
        total_in += size
        for level in (1, 2, 3):
            total[level] += outs[level]
        if outs[3] > size:
            grow.append(f"{os.path.basename(gif)} {size} -> O1 {outs[1]} O2 {outs[2]} O3 {outs[3]}")
    print(f"{name}: {len(gifs)} files, {total_in} bytes")
    for level in (1, 2, 3):
        ratio = total[level] / total_in if total_in else 0
        print(f"  -O{level}: {total[level]} bytes ({ratio:.3f} of the input), "
              f"{time[level]:.2f} s in all, peak {peak[level] // 1024} MB")
    for g in grow:
        print(f"  grows at -O3: {g}")


def main():
    args = sys.argv[1:]
    runs = 3
    if "-r" in args:
        k = args.index("-r")
        runs = int(args[k + 1])
        del args[k : k + 2]
    if not args:
        sys.exit(__doc__)
    tessel = args[0]
    shared = os.environ.get("VOR_SHARED_DIR", os.path.join(HERE, "..", "..", "shared"))
    corpus = args[1] if len(args) > 1 else os.path.join(shared, "corpus")
    gifs = sorted(glob.glob(os.path.join(corpus, "**", "*.gif"), recursive=True))
    with tempfile.TemporaryDirectory() as tmp:
        stored = [g for g in gifs if frames(tessel, g) >= 2]
        full = []
        for g in stored:
            out = os.path.join(tmp, "U-" + os.path.basename(g))
            r = run([tessel, "-U", g, "-o", out])
            if r.returncode == 0 and b"too complex" not in r.stderr:
                full.append(out)
        video = sorted(glob.glob(os.path.join(corpus, "gif", "go", "video-*.gif")))
        if video:
            out = os.path.join(tmp, "video-merged.gif")
            if run([tessel, "-w", "-d", "4"] + video * 3 + ["-o", out]).returncode == 0:
                full.append(out)
        synthetic = []
        for name in ("bench-frames-2000", "bench-locals-500"):
            out = os.path.join(tmp, name + ".gif")
            subprocess.run([sys.executable, os.path.join(HERE, "..", "tests", "gif", "gifmake.py"), name, out],
                           check=True)
            synthetic.append(out)
        measure(tessel, "stored", stored, tmp, runs)
        measure(tessel, "full-frame", full, tmp, runs)
        for s in synthetic:
            measure(tessel, os.path.basename(s), [s], tmp, runs)


if __name__ == "__main__":
    main()
