#!/usr/bin/env python3
"""Round trips of every GIF of a corpus through tessel, checked by independent tools.

Run by hand from the project root (not part of ctest: it takes minutes):
    sh ../shared/tools/oracles/setup.sh
    PATH=/tmp/oracles-bin:$PATH python3 tests/gif/tessel_roundtrip.py [build/bin/tessel] [CORPUS_DIR]
CORPUS_DIR defaults to corpus/gif of the shared folder: ../shared beside the
project root, or $VOR_SHARED_DIR. Scratch files go under $TMPDIR.

For each GIF that oracle-gif decodes:
  copy, --careful (and byte-identical across two runs), explode then merge back,
  '#0-' selection: same animation as oracle-gif cmp composites it;
  '#0' '#0': first canvas equals the input's first canvas;
  --flip-horizontal / --flip-vertical / --rotate-90/180/270 / --crop: every canvas
  equals the input's canvas transformed by pamflip / pamcut;
  --lossy=20/80/200: decodes, and every canvas's alpha plane equals the input's.
Files oracle-gif cannot decode are only required not to crash tessel (exit 0 or 1).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def read_pam(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"ENDHDR\n") + 7
    hdr = {}
    for line in data[:end].decode().split("\n")[1:]:
        parts = line.split()
        if len(parts) >= 2:
            hdr[parts[0]] = parts[1]
    return int(hdr["WIDTH"]), int(hdr["HEIGHT"]), int(hdr["DEPTH"]), data[end:]


def frames(gif, outdir):
    os.makedirs(outdir, exist_ok=True)
    r = run(["oracle-gif", "frames", gif, outdir])
    if r.returncode != 0:
        return None
    return sorted(glob.glob(os.path.join(outdir, "frame-*.pam")))


def canvases_equal(a, b, transparent_equal=True):
    wa, ha, da, pa = read_pam(a)
    wb, hb, db, pb = read_pam(b)
    if (wa, ha, da) != (wb, hb, db):
        return False
    if pa == pb:
        return True
    if not transparent_equal or da != 4:
        return False
    for i in range(0, len(pa), 4):
        if pa[i + 3] == 0 and pb[i + 3] == 0:
            continue
        if pa[i:i + 4] != pb[i:i + 4]:
            return False
    return True


def alpha_equal(a, b):
    wa, ha, da, pa = read_pam(a)
    wb, hb, db, pb = read_pam(b)
    if (wa, ha) != (wb, hb):
        return False
    return pa[3::4] == pb[3::4]


def transform(pam, args, out):
    with open(pam, "rb") as f, open(out, "wb") as g:
        r = subprocess.run(args, stdin=f, stdout=g, stderr=subprocess.PIPE)
    return r.returncode == 0


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    shared = os.environ.get("VOR_SHARED_DIR") or os.path.join(ROOT, "..", "shared")
    tessel = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "tessel")
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(shared, "corpus", "gif")
    files = sorted(glob.glob(os.path.join(corpus, "**", "*.gif"), recursive=True))
    tmp = tempfile.mkdtemp(prefix="tessel-rt-")
    failures = []
    checked = skipped = 0
    for src in files:
        name = os.path.relpath(src, corpus)
        work = os.path.join(tmp, "w")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        in_frames = frames(src, os.path.join(work, "in"))

        def tes(args, out):
            r = run([tessel, "-w"] + args + ["-o", out])
            if r.returncode not in (0, 1) or b"Sanitizer" in r.stderr:
                failures.append(f"{name}: tessel {' '.join(args)} crashed ({r.returncode})")
            return r.returncode == 0

        if in_frames is None:
            skipped += 1
            tes([src], os.path.join(work, "x.gif"))
            continue
        checked += 1

        def same(args, label):
            out = os.path.join(work, label + ".gif")
            if not tes(args, out):
                failures.append(f"{name}: {label}: tessel failed")
                return None
            r = run(["oracle-gif", "cmp", src, out])
            if r.returncode != 0:
                failures.append(f"{name}: {label}: {r.stdout.decode().strip()[:200]}")
            return out

        a = same([src], "copy")
        b = same(["--careful", src], "careful")
        b2 = os.path.join(work, "careful2.gif")
        if b and tes(["--careful", src], b2) and open(b, "rb").read() != open(b2, "rb").read():
            failures.append(f"{name}: --careful output differs between runs")
        a2 = os.path.join(work, "copy2.gif")
        if a and tes([src], a2) and open(a, "rb").read() != open(a2, "rb").read():
            failures.append(f"{name}: copy output differs between runs")
        same([src, "#0-"], "select-all")

        exdir = os.path.join(work, "ex")
        os.makedirs(exdir)
        r = run([tessel, "-w", "-e", src, "-o", os.path.join(exdir, "f")])
        parts = sorted(glob.glob(os.path.join(exdir, "f.*")))
        if r.returncode != 0 or not parts:
            failures.append(f"{name}: explode failed")
        else:
            merged = os.path.join(work, "merged.gif")
            if tes(parts, merged):
                r = run(["oracle-gif", "cmp", src, merged])
                if r.returncode != 0:
                    failures.append(f"{name}: explode+merge: {r.stdout.decode().strip()[:200]}")

        dup = os.path.join(work, "dup.gif")
        if tes([src, "#0", "#0"], dup):
            f = frames(dup, os.path.join(work, "dup"))
            if not f or not canvases_equal(f[0], in_frames[0]):
                failures.append(f"{name}: '#0' '#0': first canvas differs")

        w, h, _, _ = read_pam(in_frames[0])
        cw, ch = max(1, w // 2), max(1, h // 2)
        cx, cy = w // 4, h // 4
        geometry = [
            (["--flip-horizontal"], ["pamflip", "-lr"]),
            (["--flip-vertical"], ["pamflip", "-tb"]),
            (["--rotate-90"], ["pamflip", "-cw"]),
            (["--rotate-180"], ["pamflip", "-r180"]),
            (["--rotate-270"], ["pamflip", "-ccw"]),
            ([f"--crop={cx},{cy}+{cw}x{ch}"],
             ["pamcut", "-left", str(cx), "-top", str(cy), "-width", str(cw), "-height", str(ch)]),
        ]
        for targs, tool in geometry:
            label = targs[0].lstrip("-").split("=")[0]
            out = os.path.join(work, label + ".gif")
            if not tes(targs + [src], out):
                failures.append(f"{name}: {label}: tessel failed")
                continue
            got = frames(out, os.path.join(work, label))
            if got is None or len(got) != len(in_frames):
                # A crop may drop frames that fall outside it; compare only when counts agree.
                if label != "crop" or got is None:
                    failures.append(f"{name}: {label}: {0 if got is None else len(got)} canvases "
                                    f"vs {len(in_frames)}")
                continue
            for i, (g, e) in enumerate(zip(got, in_frames)):
                want = os.path.join(work, f"{label}-want-{i}.pam")
                if not transform(e, tool, want):
                    failures.append(f"{name}: {label}: {tool[0]} failed")
                    break
                if not canvases_equal(g, want):
                    failures.append(f"{name}: {label}: canvas {i} differs")
                    break

        for loss in (20, 80, 200):
            out = os.path.join(work, f"lossy{loss}.gif")
            if not tes([f"--lossy={loss}", src], out):
                failures.append(f"{name}: lossy {loss}: tessel failed")
                continue
            got = frames(out, os.path.join(work, f"lossy{loss}"))
            if got is None or len(got) != len(in_frames):
                failures.append(f"{name}: lossy {loss}: oracle cannot decode the output")
                continue
            for i, (g, e) in enumerate(zip(got, in_frames)):
                if not alpha_equal(g, e):
                    failures.append(f"{name}: lossy {loss}: alpha of canvas {i} differs")
                    break
    shutil.rmtree(tmp, ignore_errors=True)
    print(f"{checked} files checked, {skipped} not decodable by oracle-gif (crash check only), "
          f"{len(failures)} failures")
    for f in failures:
        print("  " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
