#!/usr/bin/env python3
"""The samples of a 32-bit float WAV file, as test-ardour.sh checks them.

    float_wav.py peak FILE        prints the largest magnitude
    float_wav.py same FILE FILE   exits 1 unless both hold the same samples
"""
import struct
import sys


def samples(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None or fmt[0] != 3 or fmt[5] != 32:
        sys.exit(f"{path}: not 32-bit float samples")
    return struct.unpack(f"<{len(body) // 4}f", body)


if sys.argv[1] == "peak":
    print(max((abs(x) for x in samples(sys.argv[2])), default=0.0))
elif sys.argv[1] == "same":
    a, b = samples(sys.argv[2]), samples(sys.argv[3])
    if a != b:
        diff = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        sys.exit(f"{len(a)} and {len(b)} samples, first difference at sample {diff}")
else:
    sys.exit(__doc__)
