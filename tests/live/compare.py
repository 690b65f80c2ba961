#!/usr/bin/env python3
"""Compares a JACK recording with an offline render.

usage: compare.py [MODE] RECORDING.wav RENDER.wav

  (no mode)              the recording is the whole render, with silence around it
  --prefix               the recording's sound is the render's start, as long as
                         it lasted (a looping run stopped by Ctrl-C)
  --changes-after S      the recording follows the render for at least S seconds,
                         then leaves it before its sound ends (an edit while playing)

Both files are mono 32-bit float WAV at one rate. The recording starts with
silence of unknown length (the recorder runs before the player starts); that
offset, found by alignment, is the only freedom allowed.
"""
import array
import struct
import sys

ALIGN_WINDOW = 4096  # samples of sound that must match to fix the offset
PREFIX_MIN_SECONDS = 2.0  # a looping run records at least two passes of a one-second pattern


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


def first_nonzero(s, start=0):
    for i in range(start, len(s)):
        if s[i] != 0.0:
            return i
    return None


def last_nonzero(s):
    for i in range(len(s) - 1, -1, -1):
        if s[i] != 0.0:
            return i
    return None


def align(rec, ref):
    """The offset k with rec[k + i] == ref[i] over the render's first sound."""
    i0 = first_nonzero(ref)
    if i0 is None:
        sys.exit("the render is silent: nothing to align")
    w = min(len(ref), i0 + ALIGN_WINDOW)
    want = ref[:w]
    j = first_nonzero(rec)
    while j is not None:
        k = j - i0
        if k >= 0 and rec[k:k + w] == want:
            return k
        j = first_nonzero(rec, j + 1)
    return None


def first_difference(a, b):
    n = min(len(a), len(b))
    if a[:n] == b[:n]:
        return None
    lo, hi = 0, n  # a[:lo] == b[:lo], a[:hi] != b[:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid
    return lo


def main(argv):
    mode, arg = "whole", None
    if argv and argv[0] == "--prefix":
        mode, argv = "prefix", argv[1:]
    elif argv and argv[0] == "--changes-after" and len(argv) > 1:
        mode, arg, argv = "changes", float(argv[1]), argv[2:]
    if len(argv) != 2:
        sys.exit(__doc__)
    rate, rec = read_wav(argv[0])
    rrate, ref = read_wav(argv[1])
    if rate != rrate:
        sys.exit(f"rates differ: recording {rate} Hz, render {rrate} Hz")
    if first_nonzero(rec) is None:
        sys.exit("FAIL: the recording is silent")
    k = align(rec, ref)
    if k is None:
        sys.exit("FAIL: the recording does not start the way the render does")
    if first_nonzero(rec[:k]) is not None:
        sys.exit("FAIL: sound in the recording before the render starts")
    sound = last_nonzero(rec) - k + 1  # recorded samples from the render's start to the last sound
    played = rec[k:k + sound]
    d = first_difference(played, ref)

    if mode == "whole":
        if d is not None:
            sys.exit(f"FAIL: aligned at {k}, first difference at render sample {d}: "
                     f"render {ref[d]!r}, recording {played[d]!r}")
        if sound > len(ref):
            sys.exit(f"FAIL: {sound - len(ref)} samples of sound after the render ends")
        if last_nonzero(ref) >= sound:
            sys.exit(f"FAIL: the recording stops after {sound} of the render's {last_nonzero(ref) + 1} samples of sound")
        print(f"OK: the {len(ref)} samples of the render, identical, at offset {k}")
        return 0
    if mode == "prefix":
        if sound > len(ref):
            sys.exit(f"FAIL: the recording ({sound} samples) outlasts the render ({len(ref)})")
        if sound < PREFIX_MIN_SECONDS * rate:
            sys.exit(f"FAIL: only {sound / rate:.2f} s recorded")
        if d is not None:
            sys.exit(f"FAIL: aligned at {k}, first difference at {d} of {sound} recorded samples "
                     f"({d / rate:.3f} s): render {ref[d]!r}, recording {played[d]!r}")
        print(f"OK: {sound} samples ({sound / rate:.2f} s) identical to the render, at offset {k}")
        return 0
    if d is None:
        sys.exit(f"FAIL: all {sound} recorded samples ({sound / rate:.2f} s) equal the unchanged render")
    if d < arg * rate:
        sys.exit(f"FAIL: the recording leaves the render after {d / rate:.3f} s, before {arg} s")
    print(f"OK: identical to the render for {d / rate:.3f} s, then changed ({sound / rate:.2f} s recorded)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
