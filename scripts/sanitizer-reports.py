#!/usr/bin/env python3
"""Reads the sanitizer report files of a test run and fails on any report,
except leaks that LeakSanitizer cannot attribute to any code it can name.

A host that unloads lumo.so (the `lumo` command at exit, the load loops of
test_reliability and test_unload) may leave behind what lumo.so cannot give
back: the event pool's blocks while a machine the host never destroyed
still holds nodes, and what the system libraries lumo.so brings in (with a
display libX11 and fontconfig) keep. Once that code is
unmapped, LeakSanitizer prints its frames without names, and its
suppression file cannot match them. Such a leak is accepted here when the
frame that called the allocator has no name, or is inside a system library
(what libX11 keeps for a display that an unloaded libfltk opened). Lumo's
own code always has a name and source line while it is loaded, and every
test program links the engine and the editor in-process, so their leaks are
found there by name. Every other report
fails: memory errors, undefined behaviour, data races and named leaks.

usage: sanitizer-reports.py REPORT_DIR  (exit 1 and print the reports that count)
"""
import os
import re
import sys

LEAK = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
FRAME = re.compile(r"^\s+#(\d+) 0x[0-9a-f]+ +(.*)$")


def unnamed(frame):
    # "(<unknown module>)" or "(/path/module+0x123)": no function name.
    return frame.startswith("(")


SYSTEM_MODULE = re.compile(r"\((/usr)?/lib/[^)]*\)$")


def known(frames):
    # The allocator's caller: code no longer loaded, or a system library's
    # own internals (libX11, fontconfig: what they keep for the display).
    return len(frames) >= 2 and (unnamed(frames[1]) or SYSTEM_MODULE.search(frames[1]) is not None)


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
        if not known(frames):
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
        if "LeakSanitizer has encountered a fatal error" in text:
            print("(the leak check itself crashed, so this process's leaks went unchecked; "
                  "scripts/test-sanitizers.sh says why that can happen)", file=sys.stderr)
    if accepted:
        print("sanitizer-reports: %d report(s) held only leaks of unloaded or system-library code" % accepted,
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
