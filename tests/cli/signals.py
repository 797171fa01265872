#!/usr/bin/env python3
"""A signal that arrives while a program writes its output must remove the
temporary file and end the program the way the signal would have.

Each case starts a program on a large input, waits until its temporary
output file appears in the folder, sends the signal, and checks: the program
died of that signal, the folder holds the input alone, unchanged.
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


def noise_gif(path, rng, side=256, frames=600):
    """A GIF of identical noise frames, coded with literal codes only."""
    m = 8
    codes = []
    for i in range(side * side):
        if i % 254 == 0:
            codes.append(1 << m)  # clear: the code width stays m + 1
        codes.append(rng.randrange(256))
    codes.append((1 << m) + 1)
    bits = 0
    nbits = 0
    data = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += m + 1
        while nbits >= 8:
            data.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 255)
    blocks = bytearray([m])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    blocks.append(0)
    palette = bytes(v for i in range(256) for v in (i, 255 - i, (i * 7) & 255))
    head = b"GIF89a" + side.to_bytes(2, "little") * 2 + bytes([0xF7, 0, 0]) + palette
    frame = (b"\x2c" + bytes(4) + side.to_bytes(2, "little") * 2 + b"\x00") + bytes(blocks)
    with open(path, "wb") as f:
        f.write(head + frame * frames + b"\x3b")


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


def default_signals():
    # The test runner may have started us with some of them ignored.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def run_case(bin_dir, inputs, prog, args, input_name, sig):
    folder = tempfile.mkdtemp(prefix="signals-")
    try:
        src = os.path.join(inputs, input_name)
        shutil.copyfile(src, os.path.join(folder, input_name))
        argv = [os.path.join(bin_dir, prog)] + [
            os.path.join(folder, a[1:-1]) if a.startswith("{") else a for a in args]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL,
                                preexec_fn=default_signals)
        sent = False
        while proc.poll() is None:
            if any(n.startswith(".") for n in os.listdir(folder)):
                proc.send_signal(sig)
                sent = True
                break
            time.sleep(0.001)
        status = proc.wait()
        problems = []
        if not sent:
            problems.append(f"ended with {status} before a temporary file was seen")
        elif status != -sig:
            problems.append(f"status {status}, expected death by signal {int(sig)}")
        left = sorted(set(os.listdir(folder)) - {input_name})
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
        for prog, prog_args, input_name, sig in CASES:
            problems = run_case(args.bin, inputs, prog, prog_args, input_name, sig)
            name = f"{prog} {' '.join(prog_args)} <- {sig.name}"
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
