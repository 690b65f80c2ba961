#!/usr/bin/env bash
# Runs the render benchmarks once and writes the figures, side by side with
# the ratios the performance goals are stated in, to bench/RESULTS.md (and
# prints them): the staged path against the plain (voice-by-voice) path and
# the bare staged chain, one voice against the bare scalar chain, ringing
# silent filters against resting ones, silent voices against playing ones. Everything comes from one run of one binary on
# one machine; the plain path is the same build with the machine's staged
# switch off. The README links to the file instead of carrying figures that
# change with every run.
#
#   bench/compare.sh [BUILD_DIR] [extra benchmark options]   (default: build)
#   LUMO_BENCH_RESULTS=FILE bench/compare.sh ...             write FILE instead
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
BIN=$BUILD/bench_render
if [[ ! -x $BIN ]]; then
    echo "compare.sh: no $BIN (build the bench_render target; needs libbenchmark-dev)" >&2
    exit 2
fi
JSON=$(mktemp)
CONTEXT=$(mktemp)
REPORT=$(mktemp)
trap 'rm -f "$JSON" "$CONTEXT" "$REPORT"' EXIT
# Each figure is the fastest of REPS interleaved repetitions: on a shared
# machine other load only ever adds time, in bursts that the median of a few
# runs still catches now on one benchmark of a ratio and not on the other.
REPS=${LUMO_BENCH_REPETITIONS:-9}
"$BIN" --benchmark_repetitions="$REPS" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$JSON" --benchmark_out_format=json "$@" >/dev/null 2>"$CONTEXT"
# A 16-track pattern of plucks through `lumo render`, each track striking
# about once a second on rows of its own: the fastest of five whole runs.
PATTERN=$(mktemp)
WAV=$(mktemp --suffix=.wav)
trap 'rm -f "$JSON" "$CONTEXT" "$REPORT" "$PATTERN" "$WAV"' EXIT
python3 - >"$PATTERN" <<'PY'
notes = ["C-3", "E-3", "G-3", "C-4", "D-4", "F-3", "A-3", "B-3", "C-2", "G-2", "E-4", "A-2", "D-3", "F-4", "B-2", "G-4"]
print("tempo 120\nrows-per-beat 8")  # 16 rows a second
for row in range(16 * 30):
    print(" ".join(notes[t] if row % 16 == t else "..." for t in range(16)))
PY
PATTERN_SECONDS=31 # 30 of rows and the tail
best=$(python3 - "$BUILD/lumo" "$PATTERN" "$WAV" <<'PY'
import subprocess, sys, time
times = []
for _ in range(5):
    start = time.perf_counter()
    subprocess.run([sys.argv[1], "render", sys.argv[2], "-o", sys.argv[3]], check=True, capture_output=True)
    times.append(time.perf_counter() - start)
print(min(times))
PY
)
OUT=${LUMO_BENCH_RESULTS:-bench/RESULTS.md}
COMMIT=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
python3 - "$JSON" "$CONTEXT" "$COMMIT" "$REPS" "$best" "$PATTERN_SECONDS" >"$REPORT" <<'PY'
import datetime, json, platform, sys
rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and "ns_per_voice_sample" in b:
        ns_ = b["ns_per_voice_sample"] * 1e9
        rows[b["run_name"]] = min(rows.get(b["run_name"], ns_), ns_)
context = [l.rstrip() for l in open(sys.argv[2]) if l.strip() and not l.startswith("***WARNING")]
def ns(name):
    if name not in rows:
        sys.exit("compare.sh: no figure for " + name + " (no AVX2, or LUMO_FORCE_SCALAR set?)")
    return rows[name]
always, once = "/retrigger:16384", "/retrigger:44100" # every voice sounding; notes once a second
staged16, plain16 = ns("RenderPlaying/tracks:16/staged:1" + always), ns("RenderPlaying/tracks:16/staged:0" + always)
staged16s, plain16s = ns("RenderPlaying/tracks:16/staged:1" + once), ns("RenderPlaying/tracks:16/staged:0" + once)
one, plain1 = ns("RenderPlaying/tracks:1/staged:1" + always), ns("RenderPlaying/tracks:1/staged:0" + always)
anchor, scalar = ns("AnchorStagedChain"), ns("AnchorScalarChain")
silent, silentPlain = ns("RenderSilent/tracks:16/staged:1/resonance:64"), ns("RenderSilent/tracks:16/staged:0/resonance:64")
ringing = ns("RenderSilent/tracks:16/staged:1/resonance:127")
ringingTones = ns("RenderSilentTones/tracks:16/staged:1/resonance:127")
ringingPlain = ns("RenderSilent/tracks:16/staged:0/resonance:127")
staggered, staggeredPlain = ns("RenderStaggered/tracks:16/staged:1" + once), ns("RenderStaggered/tracks:16/staged:0" + once)
staggeredClean = ns("RenderStaggeredCleanWaves/tracks:16/staged:1" + once)
song = float(sys.argv[5]) * 1e9 / (16 * float(sys.argv[6]) * 44100)
voiced = "RenderVoiced/tracks:16/staged:1/voicing:"
voicedDefault, twoPulses, lfos = ns(voiced + "0"), ns(voiced + "1"), ns(voiced + "2")
updates = "ControlUpdates/tracks:16/voicing:"
heldDetuneUpdates = ns(updates + "3") / ns(updates + "0")
silentOne, ringingOne = ns("RenderSilent/tracks:1/staged:0/resonance:64"), ns("RenderSilent/tracks:1/staged:0/resonance:127")
option = "RenderOptions/tracks:16/staged:1/option:"
noOption, softGlide, filterHz, cleanWaves = (ns(option + str(k)) for k in range(4))
plainOption = "RenderOptions/tracks:16/staged:0/option:"
cleanWavesPlain = ns(plainOption + "3") / ns(plainOption + "0")
rate = 44100
print("# Render benchmark results")
print()
print(f"Written by `bench/compare.sh` on {datetime.date.today().isoformat()} from commit {sys.argv[3]}, on {platform.node()} ({platform.machine()}).")
print(f"Each figure is the fastest of {sys.argv[4]} interleaved repetitions, in ns per")
print("voice-sample (256-sample buffers at 44100 Hz): other load on a shared")
print("machine only adds time, and single runs vary by 10-20 %. Run")
print("`bench/compare.sh build` to write this file afresh.")
print()
print("The machine, as Google Benchmark saw it:")
print()
print("```")
for line in context:
    print(line)
print("```")
print()
print("| benchmark | ns per voice-sample |")
print("|---|---:|")
for name in sorted(rows):
    print(f"| `{name}` | {rows[name]:.2f} |")
print()
print("| ratio | value | goal |")
print("|---|---:|---|")
print(f"| 16 voices, staged / plain, notes once a second | {staged16s / plain16s:.3f} | at most 0.17 |")
print(f"| 16 voices, staged / plain, every voice sounding | {staged16 / plain16:.3f} | at most 0.17 |")
print(f"| 16 voices, osc 2 on and both oscillators on pulse / the default voicing | {twoPulses / voicedDefault:.2f} | at most 1.6 |")
print(f"| 16 voices, an LFO on every record / the default voicing | {lfos / voicedDefault:.2f} | at most 1.2 |")
print(f"| 16 voices' control updates, the detune records held (as the players hold them) / the default voicing | {heldDetuneUpdates:.2f} | |")
print(f"| 16 voices at 48 kHz, soft retrigger, glide and velocity / no playing option | {softGlide / noOption:.2f} | |")
print(f"| 16 voices at 48 kHz, the filter in Hz / no playing option | {filterHz / noOption:.2f} | |")
print(f"| 16 voices at 48 kHz, clean waves / no playing option | {cleanWaves / noOption:.2f} | at most 1.3 |")
print(f"| the same on the plain path | {cleanWavesPlain:.2f} | at most 1.3 |")
print(f"| 16 voices staggered (own grids, plucks once a second) / every voice sounding (staged) | {staggered / staged16:.2f} | at most 1.25 |")
print(f"| 16 voices staggered, staged / plain | {staggered / staggeredPlain:.3f} | |")
print(f"| 16 voices staggered, clean waves / classic (staged) | {staggeredClean / staggered:.2f} | at most 1.3 |")
print(f"| a 16-track pluck pattern through lumo render (whole process), ns per voice-sample / every voice sounding | {song / staged16:.2f} | |")
print(f"| 1 voice, whole Render / bare scalar chain | {one / scalar:.2f} | at most 1.0 |")
print(f"| 16 silent, ringing / resting filters (staged) | {ringing / silent:.2f} | at most 1 |")
print(f"| the same, each filter round a cycle of its own (velocity tone) | {ringingTones / silent:.2f} | |")
print(f"| 16 voices, whole Render / bare staged chain | {staged16 / anchor:.2f} | at most 2 |")
print(f"| 16 silent / 16 playing (staged) | {silent / staged16:.2f} | at most 1 |")
print(f"| the same with filters still ringing | {ringing / staged16:.2f} | |")
print(f"| 16 silent / 16 playing (plain) | {silentPlain / plain16:.2f} | at most 1 |")
print(f"| the same with filters still ringing | {ringingPlain / plain16:.2f} | |")
print(f"| 1 silent / 1 playing (plain), resting | {silentOne / plain1:.2f} | |")
print(f"| 1 silent / 1 playing (plain), ringing | {ringingOne / plain1:.2f} | |")
print(f"| plain / staged, 16 voices silent | {silentPlain / silent:.2f} | |")
print()
print(f"16 voices render at {1e9 / (16 * staged16 * rate):.0f} times real time at {rate} Hz on the staged path, "
      f"{1e9 / (16 * plain16 * rate):.0f} times on the plain path.")
PY
# Only a complete report replaces the file.
cp "$REPORT" "$OUT"
cat "$OUT"
