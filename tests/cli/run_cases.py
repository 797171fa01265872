#!/usr/bin/env python3
"""Table-driven command-line cases.

A .cases file holds cases separated by '=== name' lines. Inside a case:

  run: PROG ARGS...      program from --bin, arguments split like a shell would
  stdin: PATH            file fed on standard input (default: empty input)
  input:                 inline standard input, as '|' / '+' lines (see below)
  env: NAME=VALUE        extra environment (repeatable); LANG is unset otherwise
  require: TOOL          a tool on PATH; the case is skipped without it,
                         unless CI=true, where a missing tool fails
  setup: SHELL           run in the case's temp dir before the program
  file: NAME             write NAME in the temp dir from the '|' / '+' lines below
  status: N              expected exit status (default 0)
  stdout: / stderr:      expected stream, given by the lines that follow:
                           | TEXT   a line TEXT followed by a newline
                           + TEXT   TEXT with no newline (last line only)
                           ~ REGEX  a whole line matching REGEX
                           ...      any number of lines (also none)
                         a section with no lines means the stream is empty;
                         a stream without a section is not checked
  check: SHELL           must exit 0 afterwards (run in the temp dir)

Placeholders in run/stdin/setup/check/file/env: {tmp} (the case's fresh
directory), {data} (tests/data), {src} (the source tree), {bin}.
Lines starting with '#' outside a section are comments.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SECTION_KEYS = ("stdout", "stderr", "input", "file")


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.run = None
        self.stdin = None
        self.input = None
        self.env = []
        self.require = []
        self.setup = []
        self.files = []
        self.status = 0
        self.expect = {}
        self.checks = []


def parse(path):
    cases = []
    cur = None
    section = None  # (kind, list) currently collecting lines
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for no, raw in enumerate(lines, 1):
        if raw.startswith("=== "):
            cur = Case(raw[4:].strip(), no)
            cases.append(cur)
            section = None
            continue
        if cur is None:
            if raw.strip() and not raw.startswith("#"):
                raise SystemExit(f"{path}:{no}: text before the first case")
            continue
        if section is not None and (raw.startswith(("| ", "+ ", "~ ")) or raw in ("|", "+", "...")):
            if raw == "|":
                raw = "| "
            if raw == "+":
                raw = "+ "
            section.append(raw)
            continue
        section = None
        if not raw.strip() or raw.startswith("#"):
            continue
        key, sep, value = raw.partition(":")
        if not sep:
            raise SystemExit(f"{path}:{no}: expected 'key: value', got {raw!r}")
        key = key.strip()
        value = value[1:] if value.startswith(" ") else value
        if key == "run":
            cur.run = value
        elif key == "stdin":
            cur.stdin = value
        elif key == "env":
            cur.env.append(value)
        elif key == "require":
            cur.require.append(value.strip())
        elif key == "setup":
            cur.setup.append(value)
        elif key == "status":
            cur.status = int(value)
        elif key == "check":
            cur.checks.append(value)
        elif key in ("stdout", "stderr"):
            section = []
            cur.expect[key] = section
        elif key == "input":
            section = []
            cur.input = section
        elif key == "file":
            section = []
            cur.files.append((value.strip(), section))
        else:
            raise SystemExit(f"{path}:{no}: unknown key {key!r}")
    return cases


def literal_bytes(items):
    out = []
    for it in items:
        if it.startswith("| "):
            out.append(it[2:] + "\n")
        elif it.startswith("+ "):
            out.append(it[2:])
        else:
            raise SystemExit(f"only '|' and '+' lines are allowed here: {it!r}")
    return "".join(out).encode()


def match(items, actual_lines):
    """Backtracking match of expectation items against actual lines (with ends)."""
    memo = {}

    def go(i, j):
        key = (i, j)
        if key in memo:
            return memo[key]
        if i == len(items):
            res = j == len(actual_lines)
        else:
            it = items[i]
            if it == "...":
                res = any(go(i + 1, k) for k in range(j, len(actual_lines) + 1))
            elif j >= len(actual_lines):
                res = False
            else:
                line = actual_lines[j]
                if it.startswith("| "):
                    res = line == it[2:] + "\n" and go(i + 1, j + 1)
                elif it.startswith("+ "):
                    res = line == it[2:] and go(i + 1, j + 1)
                else:
                    body = line[:-1] if line.endswith("\n") else line
                    res = re.fullmatch(it[2:], body) is not None and go(i + 1, j + 1)
        memo[key] = res
        return res

    return go(0, 0)


def run_case(case, args):
    tmp = tempfile.mkdtemp(prefix="clicase-")
    try:
        subst = {"tmp": tmp, "data": args.data, "src": args.src, "bin": args.bin}

        def fill(s):
            return re.sub(r"\{(tmp|data|src|bin)\}", lambda m: subst[m.group(1)], s)

        for tool in case.require:
            if shutil.which(tool) is None:
                if os.environ.get("CI") == "true":
                    return f"required tool {tool!r} is missing (CI=true)"
                return "SKIP"
        env = dict(os.environ)
        env.pop("LANG", None)
        env["LC_ALL"] = "C"
        for e in case.env:
            k, _, v = fill(e).partition("=")
            env[k] = v
        for name, content in case.files:
            with open(os.path.join(tmp, fill(name)), "wb") as f:
                f.write(literal_bytes(content))
        for cmd in case.setup:
            r = subprocess.run(fill(cmd), shell=True, cwd=tmp, env=env,
                               capture_output=True)
            if r.returncode != 0:
                return f"setup failed ({r.returncode}): {cmd}\n{r.stderr.decode(errors='replace')}"
        if case.run is None:
            return "no 'run:' line"
        argv = shlex.split(fill(case.run))
        prog = os.path.join(args.bin, argv[0])
        if not os.path.exists(prog):
            return f"program {argv[0]!r} was not built ({prog})"
        argv[0] = prog
        if case.input is not None:
            stdin_data = literal_bytes(case.input)
        elif case.stdin is not None:
            with open(fill(case.stdin), "rb") as f:
                stdin_data = f.read()
        else:
            stdin_data = b""
        try:
            r = subprocess.run(argv, input=stdin_data, cwd=tmp, env=env,
                               capture_output=True, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return f"timed out after {args.timeout}s"
        problems = []
        if r.returncode != case.status:
            problems.append(f"exit status {r.returncode}, expected {case.status}")
        for stream, data in (("stdout", r.stdout), ("stderr", r.stderr)):
            if stream not in case.expect:
                continue
            text = data.decode("utf-8", errors="surrogateescape")
            lines = text.splitlines(keepends=True)
            if not match(case.expect[stream], lines):
                problems.append(f"{stream} differs. expected:\n" +
                                "\n".join("    " + x for x in case.expect[stream]) +
                                f"\n  actual:\n" +
                                "".join("    " + repr(x)[1:-1] + "\n" for x in lines))
        if not problems:
            for cmd in case.checks:
                c = subprocess.run(fill(cmd), shell=True, cwd=tmp, env=env,
                                   capture_output=True)
                if c.returncode != 0:
                    problems.append(f"check failed ({c.returncode}): {cmd}\n" +
                                    (c.stdout + c.stderr).decode(errors="replace"))
        if problems and (r.stderr and "stderr" not in case.expect):
            problems.append("stderr was:\n" + r.stderr.decode(errors="replace"))
        return "\n".join(problems) if problems else None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--timeout", type=int, default=300)
    ap.add_argument("--only", help="run only cases whose name contains this text")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    failed = 0
    total = 0
    for path in args.files:
        for case in parse(path):
            if args.only and args.only not in case.name:
                continue
            total += 1
            res = run_case(case, args)
            if res == "SKIP":
                print(f"SKIP {case.name}")
            elif res:
                failed += 1
                print(f"FAIL {os.path.basename(path)}:{case.line}: {case.name}\n  {res}")
            else:
                print(f"ok   {case.name}")
    print(f"{total - failed}/{total} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
