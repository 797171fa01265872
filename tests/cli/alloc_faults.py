#!/usr/bin/env python3
"""Allocation-failure sweep over the programs' test builds (bin-faults/).

Each row runs one program on a few inputs. A reference run without faults
counts the allocations (T) and gives the expected result; then, for N in a
sample of 1..T (--all: every N), the program runs again with its N-th
allocation failing (VOR_ALLOC_FAIL_AT=N) in a fresh folder, and must:
  - end with status 0 and the same result as the reference run, or with the
    row's failure status and, as its last line on standard error, one of the
    program's documented messages (never a signal such as SIGABRT);
  - leave every input byte-identical (an input that is also an output, as
    in tessel's batch mode, holds either its original bytes or the whole
    reference output);
  - leave no file in the folder but the inputs and, on success only, the
    expected outputs.

Adding a program's row: build its test copy with vor_alloc_fault_program()
in tests/CMakeLists.txt, list its documented out-of-memory (or failure)
messages in FAILURE_MESSAGES, and append a Row to ROWS: the arguments use
{name} for the files of `inputs` (copied from tests/data into the folder)
and of `outputs`; `check` names how an output is compared with the
reference run's ("same" bytes, or "webp" for a WebP file whose decoded
pixels must match). A row whose program may legitimately print other
failure lines adds them in `messages`.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Last line of standard error when a run fails; a run that fails in any
# other way is a fault.
FAILURE_MESSAGES = {
    "vorenc": [
        r"Error code: [12] \((BITSTREAM_)?OUT_OF_MEMORY: .*\)",
        r"Error! Cannot read input picture file '.*'",
        r"Error! Cannot open output file '.*'",
        r"Error! Cannot (crop|resize) picture",
        r"Error! Cannot (copy|resize) temporary picture",
        r"Error writing WebP file with metadata!",
        r"Error while computing the distortion\.",
        # The memory writer's growth failing is the writer failing.
        r"Error code: 8 \(BAD_WRITE: .*\)",
    ],
    "tessel": [
        r"tessel: Out of memory, giving up( \(huge allocation\))?",
    ],
    # densa ends the file with the engine's message and goes on (status 1
    # at the end), or stops with an internal error (status 70).
    "densa": [
        r"Error: Out of memory",
        r"\*\* INTERNAL ERROR: Out of memory",
    ],
    "vordec": [
        r"Status: 1\(OUT_OF_MEMORY\)",
        # The output pipeline's setup failing aborts the lossy decoder.
        r"Status: 6\(USER_ABORT\)",
        r"Error writing file .* !!",
        r"Error! Could not allocate the output buffer\.",
    ],
}

# The lossy decoder reports any failure of its alpha rows, memory included,
# as a bitstream error of the frame.
ALPHA_ROWS_FAILED = [r"Status: 3\(BITSTREAM_ERROR\)"]


class Row:
    def __init__(self, name, prog, args, inputs, outputs, check="same",
                 status=255, messages=(), message_lines=1):
        self.name = name
        self.prog = prog
        self.args = args
        self.inputs = inputs      # {name in the folder: path under tests/data}
        self.outputs = outputs    # names the program may create
        self.check = check
        self.status = status      # status of a run that failed cleanly
        self.messages = list(FAILURE_MESSAGES.get(prog, [])) + list(messages)
        # How many last lines of standard error the message may be among
        # (a status report may follow it); a tuple of statuses is allowed.
        self.message_lines = message_lines
        self.statuses = status if isinstance(status, tuple) else (status,)


ROWS = [
    Row("vorenc lossless with ICC", "vorenc",
        ["-lossless", "-metadata", "all", "{in.png}", "-o", "{out.webp}"],
        {"in.png": "imageio/icc_profile.png"}, ["out.webp"], check="webp"),
    Row("vorenc lossless -z 9 resized", "vorenc",
        ["-z", "9", "-resize", "40", "0", "{in.png}", "-o", "{out.webp}"],
        {"in.png": "examples/alpha_xmp.png"}, ["out.webp"], check="webp"),
    Row("vorenc lossy with alpha", "vorenc",
        ["-q", "75", "-alpha_q", "50", "{in.png}", "-o", "{out.webp}"],
        {"in.png": "examples/alpha_xmp.png"}, ["out.webp"], check="webp"),
    Row("vorenc from WebP", "vorenc",
        ["-lossless", "-metadata", "icc", "{in.webp}", "-o", "{out.webp}"],
        {"in.webp": "examples/lossy_icc.webp"}, ["out.webp"], check="webp"),
    Row("vorenc JPEG with EXIF and ICC, cropped", "vorenc",
        ["-lossless", "-metadata", "all", "-crop", "4", "4", "20", "20", "{in.jpg}",
         "-o", "{out.webp}"],
        {"in.jpg": "../../samples/Canon_40D.jpg"}, ["out.webp"], check="webp"),
    Row("vorenc PAM, exact, resized, distortion", "vorenc",
        ["-z", "3", "-exact", "-resize", "9", "0", "-print_ssim", "{in.pam}",
         "-o", "{out.webp}"],
        {"in.pam": "../../fuzz/corpus/pnm_reader/p7"}, ["out.webp"], check="webp"),
    Row("vorenc raw YUV (-s)", "vorenc",
        ["-s", "5", "5", "-lossless", "{in.yuv}", "-o", "{out.webp}"],
        {"in.yuv": "dec/tiny/q0_5x5.yuv"}, ["out.webp"], check="webp"),
    Row("vordec lossy to PNG", "vordec", ["{in.webp}", "-o", "{out.png}"],
        {"in.webp": "imageio/simple_lossy.webp"}, ["out.png"]),
    Row("vordec lossy alpha, incremental, scaled", "vordec",
        ["{in.webp}", "-incremental", "-resize", "13", "0", "-pam",
         "-o", "{out.pam}"],
        {"in.webp": "dec/vpx_24x20_alpha_meta.webp"}, ["out.pam"]),
    Row("vordec lossy, compressed alpha, dithered, flipped, BMP", "vordec",
        ["{in.webp}", "-dither", "50", "-alpha_dither", "-flip", "-bmp",
         "-o", "{out.bmp}"],
        {"in.webp": "vordec/lossy_alpha.webp"}, ["out.bmp"],
        messages=ALPHA_ROWS_FAILED),
    Row("vordec lossy alpha, cropped, scaled, planar PGM", "vordec",
        ["{in.webp}", "-crop", "1", "1", "3", "3", "-resize", "6", "5", "-pgm",
         "-o", "{out.pgm}"],
        {"in.webp": "vordec/lossy_alpha.webp"}, ["out.pgm"],
        messages=ALPHA_ROWS_FAILED),
    Row("vordec lossless to PNG", "vordec", ["{in.webp}", "-o", "{out.png}"],
        {"in.webp": "vordec/lossless_alpha.webp"}, ["out.png"]),
    Row("vordec lossless, external memory YUVA", "vordec",
        ["{in.webp}", "-external_memory", "1", "-pixel_format", "YUVA",
         "-o", "{out.pgm}"],
        {"in.webp": "vordec/lossless_opaque.webp"}, ["out.pgm"]),
    Row("vordec lossless, premultiplied 4444 into slow memory, cropped, scaled",
        "vordec",
        ["{in.webp}", "-external_memory", "2", "-pixel_format", "rgbA_4444",
         "-crop", "1", "1", "4", "2", "-resize", "7", "5", "-o", "{out.pgm}"],
        {"in.webp": "vordec/lossless_alpha.webp"}, ["out.pgm"]),
    Row("tessel merge of two GIFs, lossy", "tessel",
        ["--lossy=40", "{a.gif}", "{b.gif}", "#0", "-o", "{out.gif}"],
        {"a.gif": "gif/dispose_prev.gif", "b.gif": "gif/animated_loop_interlaced.gif"},
        ["out.gif"], status=1),
    # Batch mode replaces its inputs: on success they hold the output.
    Row("tessel batch, two inputs replaced", "tessel",
        ["-b", "--flip-horizontal", "{a.gif}", "{b.gif}"],
        {"a.gif": "gif/beacon_xmp.gif", "b.gif": "gif/transparent_dispose.gif"},
        ["a.gif", "b.gif"], status=1),
    Row("densa with reductions, to a new file", "densa",
        ["-o2", "-out", "{out.png}", "{in.png}"],
        {"in.png": "png/rgba_five_colours.png"}, ["out.png"],
        status=(1, 70), message_lines=5),
    # In place: on success the input holds the whole reference output.
    Row("densa with reductions, in place", "densa", ["-o2", "{in.png}"],
        {"in.png": "png/rgba_five_colours.png"}, ["in.png"],
        status=(1, 70), message_lines=5),
]


def expand(args, folder):
    return [re.sub(r"\{([^}]+)\}", lambda m: os.path.join(folder, m.group(1)), a)
            for a in args]


def run(prog_path, row, folder, data, fail_at, count_file=None):
    for name, src in row.inputs.items():
        shutil.copyfile(os.path.join(data, src), os.path.join(folder, name))
    env = dict(os.environ, VOR_ALLOC_FAIL_AT=str(fail_at))
    env.pop("VOR_ALLOC_COUNT_FILE", None)
    if count_file:
        env["VOR_ALLOC_COUNT_FILE"] = count_file
    proc = subprocess.run([prog_path] + expand(row.args, folder), env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=600)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def decoded_pixels(vordec, path, folder):
    out = os.path.join(folder, "decoded.pam")
    proc = subprocess.run([vordec, path, "-pam", "-quiet", "-o", out],
                          capture_output=True)
    if proc.returncode != 0:
        return None
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data


def sample(total, count):
    if count <= 0 or count >= total:
        return list(range(1, total + 1))
    picks = {1 + (i * (total - 1)) // (count - 1) for i in range(count)}
    return sorted(picks)


def sweep_row(row, args, out):
    prog_path = os.path.join(args.bin_faults, row.prog)
    vordec = os.path.join(args.bin, "vordec")
    base = tempfile.mkdtemp(prefix="allocfaults-")
    try:
        ref_dir = os.path.join(base, "ref")
        os.mkdir(ref_dir)
        count_file = os.path.join(base, "count")
        ref_status, ref_err = run(prog_path, row, ref_dir, args.data, 0,
                                  count_file)
        with open(count_file) as f:
            total = int(f.read())
        if ref_status != 0 and ref_status not in row.statuses:
            out.append(f"{row.name}: reference run ended with {ref_status}:\n"
                       f"{ref_err}")
            return collections.Counter()
        expected = {}
        for name in row.outputs:
            path = os.path.join(ref_dir, name)
            if ref_status == 0:
                if row.check == "webp":
                    expected[name] = decoded_pixels(vordec, path, base)
                else:
                    with open(path, "rb") as f:
                        expected[name] = f.read()
        originals = {}
        for name, src in row.inputs.items():
            with open(os.path.join(args.data, src), "rb") as f:
                originals[name] = f.read()

        tally = collections.Counter()
        for n in sample(total, args.sample):
            folder = os.path.join(base, f"n{n}")
            os.mkdir(folder)
            status, err = run(prog_path, row, folder, args.data, n)
            problems = []
            left = set(os.listdir(folder))
            for name, data in originals.items():
                with open(os.path.join(folder, name), "rb") as f:
                    now = f.read()
                if name in row.outputs and ref_status == 0:
                    # A replaced input: the original or the whole output.
                    if now != data and (row.check != "same" or now != expected[name]):
                        problems.append(f"input {name} neither kept nor replaced whole")
                elif now != data:
                    problems.append(f"input {name} changed")
            allowed = set(row.inputs) | (set(row.outputs) if status == 0 else set())
            stray = sorted(left - allowed)
            if stray:
                problems.append(f"left behind: {' '.join(stray)}")
            if status == 0:
                if ref_status != 0:
                    problems.append("succeeded where the reference run failed")
                for name in row.outputs:
                    path = os.path.join(folder, name)
                    if not os.path.exists(path):
                        problems.append(f"no {name}")
                        continue
                    if row.check == "webp":
                        got = decoded_pixels(vordec, path, base)
                    else:
                        with open(path, "rb") as f:
                            got = f.read()
                    if got != expected[name]:
                        problems.append(f"{name} differs from the reference run")
                tally["succeeded"] += 1
            elif status in row.statuses:
                lines = err.rstrip("\n").split("\n")[-row.message_lines:]
                if not any(re.fullmatch(m, line) for m in row.messages for line in lines):
                    problems.append(f"unexpected message: {lines[-1]!r}")
                tally["failed cleanly"] += 1
            else:
                problems.append(f"status {status}")
                tally[f"status {status}"] += 1
            if problems:
                tally["faults"] += 1
                tail = "\n    ".join(err.rstrip("\n").split("\n")[-4:])
                out.append(f"{row.name}: N={n}: {'; '.join(problems)}\n    {tail}")
            else:
                shutil.rmtree(folder)
        tally["runs"] = sum(1 for _ in sample(total, args.sample))
        tally["allocations"] = total
        return tally
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the programs")
    parser.add_argument("--bin-faults", required=True, help="their test builds")
    parser.add_argument("--data", required=True, help="tests/data")
    parser.add_argument("--sample", type=int, default=0,
                        help="N values per row, spread evenly (0: all)")
    parser.add_argument("--only", default="", help="rows whose name has this")
    args = parser.parse_args()
    faults = []
    for row in ROWS:
        if args.only not in row.name:
            continue
        if not os.path.exists(os.path.join(args.bin_faults, row.prog)):
            print(f"SKIP {row.name}: no test build of {row.prog}")
            continue
        tally = sweep_row(row, args, faults)
        summary = ", ".join(f"{k} {v}" for k, v in sorted(tally.items()))
        print(f"{row.name}: {summary}", flush=True)
    for text in faults:
        print("FAULT " + text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
