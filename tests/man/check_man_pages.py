#!/usr/bin/env python3
"""Checks the manual pages in man/ against the programs' own option tables.

For each program: every option its option table knows must appear in the
OPTIONS section of man/PROGRAM.1, every option named in an item heading of that
section must be one the program knows, and groff must render the page without
a single warning. The tables are read from the sources, so a new option makes
this test fail until its page documents it.

Usage: check_man_pages.py SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys

def strcmp_options(text):
    """Options tested with strcmp(arg, "-x") in an if-chain."""
    return set(re.findall(r'strcmp\(\s*[^,()]+,\s*"(-[^"]+)"\s*\)', text))


def clp_options(text):
    """Entries of the kOptions[] table: {long, 'c', ID, type, flags}."""
    block = re.search(r'kOptions\[\]\s*=\s*\{(.*?)\n\};', text, re.S)
    if not block:
        return set()
    entries = re.findall(
        r'\{\s*(?:nullptr|"([^"]*)")\s*,\s*(?:\'(.)\'|0)\s*,\s*(\w+)\s*,\s*\w+\s*,\s*([^}]*)\}',
        block.group(1))
    ids = {}
    for long_name, _, option_id, _ in entries:
        if long_name:
            ids.setdefault(option_id, []).append(long_name)
    found = set()
    for long_name, short, option_id, flags in entries:
        negatable = re.search(r'\bN\b|Clp_Negate', flags) is not None
        if long_name:
            found.add('--' + long_name)
            # A shortened spelling of another name of the same option (--res
            # for --resize) needs no negated form of its own in the page.
            is_abbreviation = any(other != long_name and other.startswith(long_name)
                                  for other in ids[option_id])
            if negatable and not is_abbreviation and not long_name.startswith('no-'):
                found.add('--no-' + long_name)
        if short:
            # The short name of a negative-only option is its "+c" form.
            found.add(('+' if long_name.startswith('no-') else '-') + short)
    return found


def densa_options(text):
    """Entries of kOptionTable[]: {"name", shortest, kId, takes_argument}."""
    block = re.search(r'kOptionTable\[\]\s*=\s*\{(.*?)\n\};', text, re.S)
    if not block:
        return set()
    names = re.findall(r'\{\s*"([^"]+)"\s*,\s*\d+\s*,\s*\w+\s*,\s*(?:true|false)\s*\}',
                       block.group(1))
    # "--" stops option parsing; the parser handles it before the table.
    return {'-' + n for n in names} | {'--'}


def densa_accepts(text):
    """Whether densa takes TOKEN as an option: names shortened down to their
    least length, any case, any number of dashes, "-o3" for "-o 3"."""
    block = re.search(r'kOptionTable\[\]\s*=\s*\{(.*?)\n\};', text, re.S)
    table = re.findall(r'\{\s*"([^"]+)"\s*,\s*(\d+)\s*,', block.group(1)) if block else []

    def accepts(token):
        name = token.lstrip('-').lower()
        if token == '--':
            return True
        match = re.match(r'([fio])\d|(z[a-z])\d', name)
        if match:
            name = match.group(1) or match.group(2)
        return any(len(name) >= (int(least) or len(full)) and full.startswith(name)
                   for full, least in table)
    return accepts


def exactly(known):
    return lambda token: token in known


# Program -> (source, reader of the option table, least number of options the
# reader must find, what the program accepts in the page's item headings).
PROGRAMS = {
    'vorenc': ('examples/vorenc_options.cc', strcmp_options, 40, None),
    'vordec': ('examples/vordec.cc', strcmp_options, 20, None),
    'tessel': ('gif/tessel_options.cc', clp_options, 100, None),
    'densa': ('png/option_parser.cc', densa_options, 30, densa_accepts),
}

ESCAPES = re.compile(r'\\f(?:\[[^\]]*\]|\(..|.)|\\&|\\c|\\%|\\:|\\/|\\,')


def plain(line):
    """A roff source line with font changes and zero-width escapes removed."""
    line = ESCAPES.sub('', line)
    return line.replace('\\-', '-').replace('\\(em', ' ').replace('\\ ', ' ')


def options_section(page_text):
    """(all text, item heading lines) of the OPTIONS section of a page."""
    lines = page_text.splitlines()
    section, headings, inside, after_tp = [], [], False, False
    for line in lines:
        if line.startswith('.SH'):
            inside = line.split(None, 1)[1].strip().strip('"') == 'OPTIONS' if ' ' in line else False
            continue
        if not inside:
            continue
        if line.startswith(('.TP', '.IP')):
            after_tp = line.startswith('.TP')
            continue
        text = plain(line)
        section.append(text)
        if after_tp and not line.startswith('.\\"'):
            headings.append(text)
            after_tp = False
    return '\n'.join(section), headings


def mentions(text, option):
    return re.search(r'(?<![\w+-])' + re.escape(option) + r'(?![\w-])', text) is not None


OPTION_TOKEN = re.compile(r'(?<![\w+-])(--?[A-Za-z?][\w-]*|\+[A-Za-z]|--(?=\s|$))')


def check_page(program, page_text, known, accepts, source):
    """Returns the problems found in one page, each a full sentence."""
    problems = []
    page = f'man/{program}.1'
    section, headings = options_section(page_text)
    if not section:
        return [f'{page} has no OPTIONS section (.SH OPTIONS)']
    for option in sorted(known):
        if not mentions(section, option):
            problems.append(
                f'{page} does not document {option}, which {program} accepts '
                f'(option table in {source}): add it to the OPTIONS section of {page}')
    for heading in headings:
        for token in OPTION_TOKEN.findall(heading):
            if not accepts(token):
                problems.append(
                    f'{page} documents {token} (item "{heading.strip()}"), which is not in '
                    f'the option table of {program} in {source}: fix or remove the item')
    return problems


def render_warnings(path):
    groff = shutil.which('groff')
    if groff is None:
        return ['groff is not installed (Debian package groff-base); it is needed to '
                'check that the pages render without warnings']
    result = subprocess.run([groff, '-man', '-Tutf8', '-ww', '-z', path],
                            capture_output=True, text=True)
    problems = [f'{path}: groff: {line}' for line in result.stderr.splitlines() if line.strip()]
    if result.returncode != 0:
        problems.append(f'{path}: groff exited with status {result.returncode}')
    return problems


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    failed = 0
    for program, (source, reader, least, acceptor) in PROGRAMS.items():
        with open(os.path.join(src, source), encoding='utf-8') as f:
            source_text = f.read()
        known = reader(source_text)
        accepts = acceptor(source_text) if acceptor else exactly(known)
        path = os.path.join(src, 'man', program + '.1')
        problems = []
        if len(known) < least:
            problems.append(
                f'only {len(known)} options of {program} found in {source}: if its option '
                f'table moved, point PROGRAMS in tests/man/check_man_pages.py at it')
        elif not os.path.exists(path):
            problems.append(f'man/{program}.1 is missing')
        else:
            with open(path, encoding='utf-8') as f:
                page_text = f.read()
            problems += check_page(program, page_text, known, accepts, source)
            problems += render_warnings(path)
            # The check itself must notice a missing option: drop every line
            # that mentions one.
            victim = sorted(known)[len(known) // 2]
            pruned = '\n'.join(l for l in page_text.splitlines()
                               if not mentions(plain(l), victim))
            if not any(victim in p for p in check_page(program, pruned, known, accepts, source)):
                problems.append(f'self-check: removing {victim} from man/{program}.1 went unnoticed')
        for p in problems:
            print('FAIL: ' + p)
        if problems:
            failed += 1
        else:
            print(f'ok: man/{program}.1 documents all {len(known)} options of {program} '
                  f'and renders without warnings')
    print(f'{len(PROGRAMS) - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
