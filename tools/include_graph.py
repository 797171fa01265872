#!/usr/bin/env python3
"""Prints the include graph between the folders of the tree and fails when a
lower layer includes a higher one.

  python3 tools/include_graph.py [SOURCE_DIR]

Each line is `from -> to  count`. src/utils is the ground floor of the codec
library: it includes only itself and src/api (except the demultiplexer's
header); src/dsp adds src/utils and nothing above. The GIF model library
includes no header of the GIF tool.
"""
import os
import re
import sys

FOLDERS = ['src/api', 'src/utils', 'src/dsp', 'src/dec', 'src/demux', 'src/enc',
           'imageio', 'examples', 'gif', 'png', 'fuzz', 'bench', 'tests']
# folder -> (folders it may include, headers it may not include)
RULES = {
    'src/utils': ({'src/utils', 'src/api'}, {'src/api/demux.h'}),
    'src/dsp': ({'src/dsp', 'src/utils', 'src/api'}, set()),
}
# The GIF model library (gif/CMakeLists.txt, target gifmodel) includes only
# itself, never a header of the tool built on it.
GIF_MODEL = {'gif/gif.h', 'gif/giflzwenc.h', 'gif/gifalloc.cc', 'gif/giflzwenc.cc',
             'gif/gifmodel.cc', 'gif/gifraster.cc', 'gif/gifread.cc', 'gif/gifwrite.cc'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    for f in FOLDERS:
        if path == f or path.startswith(f + '/'):
            return f
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    edges = {}
    bad = []
    for top in sorted({f.split('/')[0] for f in FOLDERS}):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(('.h', '.cc')):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                src = folder_of(path)
                with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    # Quoted includes name a path from the root, or one beside
                    # the including file (or under tests/).
                    candidates = [inc, os.path.normpath(os.path.join(os.path.dirname(path), inc)),
                                  os.path.join('tests', inc)]
                    target = next((c for c in candidates
                                   if os.path.exists(os.path.join(root, c))), inc)
                    dst = folder_of(target)
                    if src is None or dst is None:
                        continue
                    edges[(src, dst)] = edges.get((src, dst), 0) + 1
                    if path in GIF_MODEL and target not in GIF_MODEL:
                        bad.append(f'{path}: includes {target}')
                    if src in RULES:
                        allowed, banned = RULES[src]
                        if dst not in allowed or target in banned:
                            bad.append(f'{path}: includes {target}')
    for (src, dst), n in sorted(edges.items(), key=lambda e: (FOLDERS.index(e[0][0]),
                                                              FOLDERS.index(e[0][1]))):
        if src != dst:
            print(f'{src:>10} -> {dst:<10} {n}')
    for line in bad:
        print('upward include: ' + line)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
