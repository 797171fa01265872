#!/usr/bin/env python3
"""A signal that arrives while a program writes its output must remove the
temporary file and end the program the way the signal would have.

Each case starts a program on a large input, waits until its temporary
output file appears in the folder, sends the signal, and checks: the program
died of that signal, the folder holds the input alone, unchanged. A signal
the program was started with ignored (as nohup does) stays ignored: the
program finishes its output (IGNORED_CASES).
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# (program, arguments, input made by make_inputs(), signal)
CASES = [
    ("vorenc", ["-z", "9", "{in.pam}", "-o", "{out.webp}"], "in.pam", signal.SIGTERM),
    ("vorenc", ["-z", "9", "{in.pam}", "-o", "{out.webp}"], "in.pam", signal.SIGINT),
    ("vorenc", ["-z", "9", "{in.pam}", "-o", "{out.webp}"], "in.pam", signal.SIGHUP),
    ("vordec", ["{in.webp}", "-o", "{out.png}"], "in.webp", signal.SIGTERM),
    # Batch mode writes a temporary file beside its input.
    ("tessel", ["-b", "{in.gif}"], "in.gif", signal.SIGTERM),
    ("tessel", ["-b", "{in.gif}"], "in.gif", signal.SIGHUP),
]

# The same, with the signal ignored from the start.
IGNORED_CASES = [
    ("vordec", ["{in.webp}", "-o", "{out.png}"], "in.webp", signal.SIGHUP),
]


def noise_gif(path, rng, side=256, frames=600):
    """A GIF of identical noise frames (tests/gif/gifmake.py writes one)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gif"))
    import gifmake
    palette = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
    frame = dict(left=0, top=0, w=side, h=side, pixels=rng.randbytes(side * side))
    one = gifmake.gif(side, side, palette, [frame])
    head = 13 + 3 * 256  # screen descriptor and global table
    with open(path, "wb") as f:
        f.write(one[:head] + one[head:-1] * frames + one[-1:])


def make_inputs(bin_dir, folder, size):
    """A noise picture as PAM and as lossless WebP (slow to compress), and a
    large GIF (slow to write)."""
    rng = random.Random(16)
    header = (f"P7\nWIDTH {size}\nHEIGHT {size}\nDEPTH 3\nMAXVAL 255\n"
              "TUPLTYPE RGB\nENDHDR\n").encode()
    pam = os.path.join(folder, "in.pam")
    with open(pam, "wb") as f:
        f.write(header + rng.randbytes(size * size * 3))
    subprocess.run([os.path.join(bin_dir, "vorenc"), "-z", "0", "-quiet", pam,
                    "-o", os.path.join(folder, "in.webp")], check=True)
    noise_gif(os.path.join(folder, "in.gif"), rng)


def start_ignoring(ignored):
    def preexec():
        # The test runner may have started us with some of them ignored.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN if sig == ignored else signal.SIG_DFL)
    return preexec


def run_case(bin_dir, inputs, prog, args, input_name, sig, ignored=False):
    folder = tempfile.mkdtemp(prefix="signals-")
    try:
        src = os.path.join(inputs, input_name)
        shutil.copyfile(src, os.path.join(folder, input_name))
        argv = [os.path.join(bin_dir, prog)] + [
            os.path.join(folder, a[1:-1]) if a.startswith("{") else a for a in args]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                preexec_fn=start_ignoring(sig if ignored else None))
        sent = False
        while proc.poll() is None:
            if any(n.startswith(".") for n in os.listdir(folder)):
                proc.send_signal(sig)
                sent = True
                break
            time.sleep(0.001)
        status = proc.wait()
        problems = []
        outputs = {a[1:-1] for a in args if a.startswith("{")} - {input_name}
        if not sent:
            problems.append(f"ended with {status} before a temporary file was seen")
        elif ignored and (status != 0 or not outputs <= set(os.listdir(folder))):
            problems.append(f"status {status} and no complete output with the signal ignored")
        elif not ignored and status != -sig:
            problems.append(f"status {status}, expected death by signal {int(sig)}")
        left = sorted(set(os.listdir(folder)) - {input_name} - (outputs if ignored else set()))
        if left:
            problems.append(f"left behind: {' '.join(left)}")
        with open(src, "rb") as a, open(os.path.join(folder, input_name), "rb") as b:
            if a.read() != b.read():
                problems.append("input changed")
        return problems
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--size", type=int, default=1536,
                        help="picture width and height")
    args = parser.parse_args()
    inputs = tempfile.mkdtemp(prefix="signals-in-")
    failed = 0
    try:
        make_inputs(args.bin, inputs, args.size)
        runs = [c + (False,) for c in CASES] + [c + (True,) for c in IGNORED_CASES]
        for prog, prog_args, input_name, sig, ignored in runs:
            problems = run_case(args.bin, inputs, prog, prog_args, input_name, sig, ignored)
            name = f"{prog} {' '.join(prog_args)} <- {sig.name}{' (ignored)' if ignored else ''}"
            if problems:
                failed += 1
                print(f"FAIL {name}: {'; '.join(problems)}")
            else:
                print(f"ok   {name}")
    finally:
        shutil.rmtree(inputs, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
