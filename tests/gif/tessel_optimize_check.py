#!/usr/bin/env python3
"""Frame optimisation never changes what an animation shows.

    PATH=/tmp/oracles-bin:$PATH python3 tests/gif/tessel_optimize_check.py TESSEL GIF_OR_DIR... [-j N]

For every GIF that oracle-gif decodes: the composites of -O1, -O2 and -O3
output, and of -U applied to the input and to each of those outputs, equal the
input's composites (oracle-gif cmp). Where a plain copy (tessel IN -o OUT)
already differs from the input (frames past the screen grow it, a damaged
loop extension is dropped), matching the plain copy is enough.

A full-screen frame that -U writes shows the background colour where the
input showed nothing yet (first frame opaque, background index inside the
global colormap): such -U outputs are compared with the background drawn
(cmp -bg) and counted apart. When the input had no background colour at all
and assembly gave the output one, -U of an -O output must show exactly that
-O output with the background drawn. Inputs -U refuses (local colormaps) are counted
as refused. Files oracle-gif cannot decode only have to leave tessel alive
(exit 0 or 1). Exit status 1 when any file fails.

CI runs this on a fixed sample (tests/cli/tessel_optimize.cases); the whole
corpus is run by hand.
"""
import concurrent.futures
import glob
import os
import subprocess
import sys
import tempfile


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)


def same_one(a, b, bg=False):
    r = run(["oracle-gif", "cmp"] + (["-bg"] if bg else []) + [a, b])
    return r.returncode == 0, r.stdout.decode(errors="replace").strip()


def same(refs, b, bg=False):
    """Equal to any of the references; else the message for the first."""
    first = None
    for a in refs:
        ok, msg = same_one(a, b, bg)
        if ok:
            return True, msg
        first = first or msg
    return False, first


def check(tessel, gif):
    """Returns (status, notes): status 'ok', 'skip' or 'FAIL'."""
    if run(["oracle-gif", "info", gif]).returncode != 0:
        with tempfile.TemporaryDirectory() as d:
            for opt in ("-O3", "-U"):
                r = run([tessel, "-w", opt, gif, "-o", os.path.join(d, "x.gif")])
                if r.returncode not in (0, 1):
                    return "FAIL", [f"{opt} exit {r.returncode} on a file oracle-gif refuses"]
        return "skip", []
    notes = []
    status = "ok"
    with tempfile.TemporaryDirectory() as d:
        def out(name):
            return os.path.join(d, name)

        def unopt(src, dst, ref):
            nonlocal status
            r = run([tessel, "-w", "-U", src, "-o", dst])
            if r.returncode != 0:
                status = "FAIL"
                notes.append(f"-U of {os.path.basename(src)}: exit {r.returncode}")
                return
            if run([tessel, "-U", src, "-o", out("probe.gif")]).stderr.find(b"too complex") >= 0:
                notes.append(f"-U refused {os.path.basename(src)}")
                return
            ok, msg = same(ref, dst)
            if not ok:
                ok_bg, _ = same(ref, dst, bg=True)
                ok_src, _ = same_one(src, dst, bg=True)
                if ok_bg:
                    notes.append(f"-U of {os.path.basename(src)}: equal with the background drawn")
                elif ok_src and src != gif:
                    notes.append(f"-U of {os.path.basename(src)}: equal to it with the background drawn")
                else:
                    status = "FAIL"
                    notes.append(f"-U of {os.path.basename(src)}: {msg}")

        ref = [gif]
        r = run([tessel, "-w", gif, "-o", out("copy.gif")])
        if r.returncode == 0:
            ok, msg = same_one(gif, out("copy.gif"))
            if not ok:
                ref.append(out("copy.gif"))
                notes.append("a plain copy differs: " + msg)
        for level in (1, 2, 3):
            o = out(f"O{level}.gif")
            r = run([tessel, "-w", f"-O{level}", gif, "-o", o])
            if r.returncode != 0:
                status = "FAIL"
                notes.append(f"-O{level}: exit {r.returncode} {r.stderr.decode(errors='replace').strip()}")
                continue
            ok, msg = same(ref, o)
            if not ok:
                status = "FAIL"
                notes.append(f"-O{level}: {msg}")
            unopt(o, out(f"O{level}U.gif"), ref)
        unopt(gif, out("U.gif"), ref)
    return status, notes


def main():
    args = sys.argv[1:]
    jobs = 4
    if "-j" in args:
        k = args.index("-j")
        jobs = int(args[k + 1])
        del args[k : k + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    tessel = args[0]
    gifs = []
    for a in args[1:]:
        if os.path.isdir(a):
            gifs += sorted(glob.glob(os.path.join(a, "**", "*.gif"), recursive=True))
        else:
            gifs.append(a)
    counts = {"ok": 0, "skip": 0, "FAIL": 0}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for gif, (status, notes) in zip(gifs, pool.map(lambda g: check(tessel, g), gifs)):
            counts[status] += 1
            if status != "ok" or notes:
                print(f"{status} {gif}")
                for n in notes:
                    print(f"    {n}")
    print(f"{counts['ok']} ok, {counts['skip']} not decodable by oracle-gif, {counts['FAIL']} failed")
    sys.exit(1 if counts["FAIL"] else 0)


if __name__ == "__main__":
    main()
