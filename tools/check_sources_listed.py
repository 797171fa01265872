#!/usr/bin/env python3
"""Fails when a source file is in no build list. The CMakeLists.txt files
name their sources one by one, so a new file must be added to its list, or
it would not be built (or, for tests, not run).

  python3 tools/check_sources_listed.py [SOURCE_DIR]
"""
import os
import re
import sys

# (folder, suffix, file that lists it, how it is named there)
OWNERS = [
    ('src/dec', '.cc', 'src/CMakeLists.txt', 'path'),
    ('src/demux', '.cc', 'src/CMakeLists.txt', 'path'),
    ('src/dsp', '.cc', 'src/CMakeLists.txt', 'path'),
    ('src/enc', '.cc', 'src/CMakeLists.txt', 'path'),
    ('src/utils', '.cc', 'src/CMakeLists.txt', 'path'),
    ('src/api', '.h', 'cmake/install.cmake', 'name'),
    ('imageio', '.cc', 'imageio/CMakeLists.txt', 'name'),
    ('examples', '.cc', 'examples/CMakeLists.txt', 'name'),
    ('gif', '.cc', 'gif/CMakeLists.txt', 'name'),
    ('png', '.cc', 'png/CMakeLists.txt', 'name'),
    ('bench', '.cc', 'bench/CMakeLists.txt', 'stem'),
    ('fuzz', '.cc', 'fuzz/CMakeLists.txt', 'stem'),
    ('tests/cli', '.cases', 'tests/CMakeLists.txt', 'stem'),
    ('man', '.1', 'cmake/install.cmake', 'name'),
]
TEST_DIRS = ['dec', 'demux', 'dsp', 'enc', 'examples', 'gif', 'imageio', 'png', 'utils']


def names(text):
    return set(re.findall(r'[\w./+-]+', text))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    owners = list(OWNERS) + [('tests/' + d, '.cc', 'tests/CMakeLists.txt', 'name')
                             for d in TEST_DIRS]
    missing = []
    for folder, suffix, listed_in, how in owners:
        d = os.path.join(root, folder)
        if not os.path.isdir(d):
            continue
        with open(os.path.join(root, listed_in), encoding='utf-8') as f:
            listed = names(f.read())
        for name in sorted(os.listdir(d)):
            if not name.endswith(suffix):
                continue
            if how == 'path':
                key = os.path.relpath(os.path.join(folder, name), os.path.dirname(listed_in))
            elif how == 'stem':
                key = name[:-len(suffix)]
            else:
                key = name
            if key not in listed:
                missing.append(f'{folder}/{name}: not listed in {listed_in}')
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == '__main__':
    sys.exit(main())
