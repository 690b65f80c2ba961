#!/usr/bin/env bash
# build/bench_lv2 five times, interleaved, and the ratios its goals are stated
# in from the medians: idle / sixteen playing (at most 0.05), eight keys
# against mda JX10's eight (at most 0.6), from the two run apart and from the
# two run in turns (EightSideBySide, which the machine's load moves less).
#   bench/compare-lv2.sh [build]
set -euo pipefail
BUILD=${1:-build}
[[ -x "$BUILD/bench_lv2" ]] || { echo "compare-lv2: $BUILD/bench_lv2 not built (libbenchmark-dev, liblilv-dev)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in 1 2 3 4 5; do "$BUILD/bench_lv2" --benchmark_format=csv 2>/dev/null | grep -E '^"(Lumo|Jx10|Eight)' >>"$out"; done
python3 - "$out" <<'PY'
import csv, statistics, sys
runs = {}
for row in csv.reader(open(sys.argv[1])):
    if row[0] == "EightSideBySide":
        runs.setdefault("ratio", []).append(float(row[12]))  # its counter "ratio"
        continue
    runs.setdefault(row[0], []).append(float(row[3]))  # cpu_time, ns per block
m = {name: statistics.median(v) for name, v in runs.items()}
for name, v in m.items():
    if name == "ratio": continue
    print(f"{name:20s} {v / 1000:8.2f} us per 256-frame block, {v * 48000 / 256 / 1e6:6.2f} ms per s of audio")
print(f"idle / sixteen playing:              {m['LumoIdle'] / m['LumoSixteen']:.3f}  (goal <= 0.05)")
print(f"idle after notes / sixteen playing:  {m['LumoIdleAfterNotes'] / m['LumoSixteen']:.3f}")
print(f"eight keys / mda JX10 eight keys:    {m['LumoEight'] / m['Jx10Eight']:.3f}  (goal <= 0.6)")
print(f"  the same, in turns:                 {m['ratio']:.3f}  (runs: {' '.join(f'{r:.3f}' for r in runs['ratio'])})")
PY
