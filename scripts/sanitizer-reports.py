#!/usr/bin/env python3
"""Reads the sanitizer report files of a test run and fails on any report,
except leaks that are known and by design and cannot be suppressed by name.

A host that unloads lumo.so (the `lumo` command at exit, the load loop of
test_reliability) leaves behind what the library never frees: the event
pool's blocks of 64 timeline nodes (2048 bytes each, operator new[] with
nothrow) live for the process by design, and libfltk, which lumo.so brings
in, allocates a display device in its static initialiser (16 bytes holding
1744). Once the code that allocated them is unmapped, LeakSanitizer can no
longer name it, so its suppression file cannot match them. They are
recognised here by allocator and size, and only when the allocating frame is
one LeakSanitizer could not name. Everything else fails.

usage: sanitizer-reports.py REPORT_DIR  (exit 1 and print the reports that count)
"""
import os
import re
import sys

POOL_BLOCK = 2048
FLTK_DIRECT, FLTK_INDIRECT = 16, 1744

LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
FRAME = re.compile(r"^\s+#(\d+) 0x[0-9a-f]+ +(.*)$")


def unnamed(frame):
    # "(<unknown module>)" or "(/path/module+0x123)": no function name.
    return frame.startswith("(")


def known(kind, size, count, frames):
    if len(frames) < 2 or not unnamed(frames[1]):
        return False
    alloc = frames[0]
    if alloc.startswith("in operator new[](unsigned long, std::nothrow_t const&)"):
        return kind == "Direct" and size == POOL_BLOCK * count
    if alloc.startswith("in operator new(unsigned long)"):
        per = FLTK_DIRECT if kind == "Direct" else FLTK_INDIRECT
        return size == per * count
    return False


def leaks_only_known(text):
    lines = text.splitlines()
    if not any("ERROR: LeakSanitizer: detected memory leaks" in l for l in lines):
        return False
    if any(re.search(r"ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer)", l) for l in lines):
        return False
    if any("runtime error:" in l for l in lines):
        return False
    i, records = 0, 0
    while i < len(lines):
        m = LEAK.match(lines[i])
        i += 1
        if not m:
            continue
        frames = []
        while i < len(lines):
            f = FRAME.match(lines[i])
            if not f:
                break
            frames.append(f.group(2))
            i += 1
        records += 1
        if not known(m.group(1), int(m.group(2)), int(m.group(3)), frames):
            return False
    return records > 0


def main():
    d = sys.argv[1]
    bad, accepted = [], 0
    for name in sorted(os.listdir(d)):
        path = os.path.join(d, name)
        with open(path, errors="replace") as f:
            text = f.read()
        if not text.strip():
            continue
        if leaks_only_known(text):
            accepted += 1
        else:
            bad.append((path, text))
    for path, text in bad:
        print("---- " + path, file=sys.stderr)
        print(text, file=sys.stderr)
    if accepted:
        print("sanitizer-reports: %d report(s) held only the by-design leaks of an unloaded lumo.so" % accepted,
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
