#!/usr/bin/env python3
"""Small WebP chunk tool for the command-line cases.

  webp_chunks.py wrap IN.webp OUT.webp ICC EXIF XMP
      the VP8L chunk of a simple lossless file wrapped with VP8X, ICCP, EXIF
      and XMP chunks whose payloads are the three given files
  webp_chunks.py get IN.webp FOURCC OUT
      the payload of the first chunk FOURCC ("XMP " may be given as XMP)
"""
import struct
import sys


def chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
        raise SystemExit("not a WebP file")
    pos = 12
    while pos + 8 <= len(data):
        tag = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield tag, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)


def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "wrap":
        data = open(sys.argv[2], "rb").read()
        vp8l = dict(chunks(data))[b"VP8L"]
        bits = int.from_bytes(vp8l[1:5], "little")
        w, h = (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
        alpha = (bits >> 28) & 1
        flags = 0x20 | 0x08 | 0x04 | (0x10 if alpha else 0)
        vp8x = bytes([flags, 0, 0, 0]) + (w - 1).to_bytes(3, "little") + (h - 1).to_bytes(3, "little")
        meta = [open(p, "rb").read() for p in sys.argv[4:7]]
        body = (b"WEBP" + chunk(b"VP8X", vp8x) + chunk(b"ICCP", meta[0]) + chunk(b"VP8L", vp8l) +
                chunk(b"EXIF", meta[1]) + chunk(b"XMP ", meta[2]))
        open(sys.argv[3], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
    elif len(sys.argv) == 5 and sys.argv[1] == "get":
        tag = sys.argv[3].ljust(4).encode()
        for t, payload in chunks(open(sys.argv[2], "rb").read()):
            if t == tag:
                open(sys.argv[4], "wb").write(payload)
                return
        raise SystemExit(f"no {sys.argv[3]} chunk")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
