#!/usr/bin/env bash
# build/bench_lv2 five times, interleaved, and the ratios its goals are
# stated in, from the medians, each printed against its goal:
#   idle / sixteen playing; an idle run() call (never played, and after notes)
#   eight held keys against mda JX10's eight (apart, and in turns)
#   keys as played: eight struck every 0.25 s against JX10's, at 64 and 256
#   frames; sixteen struck against sixteen held; velocity 100 against 127
#   one instance's heap, its growth after playing, its instantiate time
#   bench/compare-lv2.sh [build]
set -euo pipefail
BUILD=${1:-build}
[[ -x "$BUILD/bench_lv2" ]] || { echo "compare-lv2: $BUILD/bench_lv2 not built (libbenchmark-dev, liblilv-dev)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for i in 1 2 3 4 5; do
    "$BUILD/bench_lv2" --benchmark_out="$dir/$i.json" --benchmark_out_format=json >/dev/null 2>&1
done
python3 - "$dir"/*.json <<'PY'
import json, statistics, sys
runs = {}
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        for key, value in b.items():
            if key in ("cpu_ms_per_s", "jx10_ms_per_s", "ratio", "ns_per_run", "instance_kB",
                       "instantiate_us", "grown_after_playing_kB"):
                runs.setdefault((b["name"], key), []).append(float(value))
m = {k: statistics.median(v) for k, v in runs.items()}
def get(name, key="cpu_ms_per_s"):
    return m[(name, key)]
for (name, key), v in sorted(m.items()):
    if key == "cpu_ms_per_s":
        print(f"{name:45s} {v:7.3f} ms of run() per s of audio")
def row(text, value, goal=None):
    verdict = "" if goal is None else ("  ok" if value <= goal else "  OVER")
    print(f"{text:52s} {value:8.3f}" + ("" if goal is None else f"  (goal <= {goal})") + verdict)
print()
row("idle / sixteen playing", get("LumoIdle") / get("LumoSixteen"), 0.05)
row("idle after notes / sixteen playing", get("LumoIdleAfterNotes") / get("LumoSixteen"))
for frames in (64, 256):
    row(f"idle run() call, ns, {frames} frames", get(f"IdleCall/frames:{frames}/after_notes:0", "ns_per_run"), 40)
    row(f"idle run() after notes, ns, {frames} frames", get(f"IdleCall/frames:{frames}/after_notes:1", "ns_per_run"), 40)
row("eight held keys / mda JX10 eight", get("LumoEight") / get("Jx10Eight"), 0.6)
row("  the same, in turns", get("EightSideBySide", "ratio"), 0.6)
for frames in (64, 256):
    row(f"eight keys played / JX10's, {frames} frames",
        get(f"LumoPlayedEight/frames:{frames}/velocity:100") / get(f"Jx10PlayedEight/frames:{frames}/velocity:100"), 0.5)
row("sixteen keys played / sixteen held", get("LumoPlayedSixteen/frames:256/velocity:100") / get("LumoSixteen"), 1.3)
row("velocity 100 / velocity 127 (eight played)",
    get("LumoPlayedEight/frames:256/velocity:100") / get("LumoPlayedEight/frames:256/velocity:127"), 1.02)
row("one instance's heap, kB", get("LumoInstance/iterations:200", "instance_kB"), 64)
row("  grown after playing, kB", get("LumoInstance/iterations:200", "grown_after_playing_kB"), 0)
row("instantiate, us", get("LumoInstance/iterations:200", "instantiate_us"), 20)
PY
