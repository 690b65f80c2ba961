#!/usr/bin/env python3
"""Compares a JACK recording with an offline render of the same pattern.

usage: compare.py RECORDING.wav RENDER.wav        the render must appear in the
                                                  recording sample for sample
       compare.py --differs RECORDING.wav RENDER.wav [--from SECONDS]
                                                  the recording must start with the
                                                  render's loop and leave it later on

Both files are mono 32-bit float WAV. The recording starts with silence of
unknown length (the recorder runs before the player starts); that offset is
found by alignment and is the only freedom allowed.
"""
import array
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = array.array("f")
            samples.frombytes(body[: len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if channels != 1 or bits != 32 or tag not in (3, 0xFFFE):
        sys.exit(f"{path}: want mono 32-bit float, got format {tag}, {channels} channels, {bits} bits")
    return rate, samples


def first_nonzero(s):
    for i, v in enumerate(s):
        if v != 0.0:
            return i
    return None


def align(rec, ref):
    """Offsets k at which rec[k:k+len(ref)] == ref, searched from the first sound on."""
    i0 = first_nonzero(ref)
    if i0 is None:
        sys.exit("the render is silent: nothing to align")
    n = len(ref)
    for j in range(i0, len(rec)):
        if rec[j] != ref[i0]:
            continue
        k = j - i0
        if k + n <= len(rec) and rec[k:k + n] == ref:
            return k
    return None


def main(argv):
    differs = "--differs" in argv
    argv = [a for a in argv if a != "--differs"]
    start_after = 0.0
    if "--from" in argv:
        i = argv.index("--from")
        start_after = float(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) != 2:
        sys.exit(__doc__)
    rate, rec = read_wav(argv[0])
    rrate, ref = read_wav(argv[1])
    if rate != rrate:
        sys.exit(f"rates differ: recording {rate} Hz, render {rrate} Hz")

    if not differs:
        k = align(rec, ref)
        if k is None:
            j = first_nonzero(rec)
            i0 = first_nonzero(ref)
            if j is None:
                sys.exit("FAIL: the recording is silent")
            k = j - i0
            bad = next((i for i in range(len(ref)) if k + i >= len(rec) or rec[k + i] != ref[i]), None)
            got = rec[k + bad] if k + bad < len(rec) else "nothing"
            sys.exit(f"FAIL: the recording is not the render; aligned at {k}, first difference at render "
                     f"sample {bad}: render {ref[bad]!r}, recording {got!r}")
        if first_nonzero(rec[:k]) is not None:
            sys.exit("FAIL: sound in the recording before the render starts")
        rest = rec[k + len(ref):]
        if first_nonzero(rest) is not None:
            sys.exit("FAIL: sound in the recording after the render ends")
        print(f"OK: {len(ref)} samples identical at offset {k}")
        return 0

    # The live run loops the pattern, so the render (one pass, no tail) is its
    # first period; the recording must follow it at first and leave it later.
    period = len(ref)
    k = align(rec[: period * 3], ref)
    if k is None:
        sys.exit("FAIL: the recording does not start with the unchanged pattern")
    body = rec[k:]
    skip = int(start_after * rate)
    for p in range(max(1, skip // period), len(body) // period):
        if body[p * period:(p + 1) * period] != ref:
            print(f"OK: the first pass is the render (offset {k}); pass {p} differs")
            return 0
    sys.exit("FAIL: every recorded pass equals the unchanged pattern")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
