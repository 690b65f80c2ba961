#!/usr/bin/env bash
# Runs the render benchmarks once and prints the figures side by side with
# the ratios the performance goals are stated in: the staged path against the
# bare staged chain and the plain (voice-by-voice) path, one voice against
# the bare scalar chain, silent voices against playing ones. Everything comes
# from one run of one binary on one machine; the plain path is the same build
# with the machine's staged switch off.
#
#   bench/compare.sh [BUILD_DIR] [extra benchmark options]   (default: build)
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
trap 'rm -f "$JSON" "$CONTEXT"' EXIT
"$BIN" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$JSON" --benchmark_out_format=json "$@" >/dev/null 2>"$CONTEXT"
grep -v '^\*\*\*WARNING' "$CONTEXT" || true # the machine the figures are from
echo
python3 - "$JSON" <<'PY'
import json, sys
rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median" and "ns_per_voice_sample" in b:
        rows[b["run_name"]] = b["ns_per_voice_sample"] * 1e9
def ns(name):
    if name not in rows:
        sys.exit("compare.sh: no figure for " + name + " (no AVX2, or LUMO_FORCE_SCALAR set?)")
    return rows[name]
staged16, plain16 = ns("RenderPlaying/tracks:16/staged:1"), ns("RenderPlaying/tracks:16/staged:0")
one, plain1 = ns("RenderPlaying/tracks:1/staged:1"), ns("RenderPlaying/tracks:1/staged:0")
anchor, scalar = ns("AnchorStagedChain"), ns("AnchorScalarChain")
silent, silentPlain = ns("RenderSilent/tracks:16/staged:1/resonance:64"), ns("RenderSilent/tracks:16/staged:0/resonance:64")
ringing = ns("RenderSilent/tracks:16/staged:1/resonance:127")
ringingPlain = ns("RenderSilent/tracks:16/staged:0/resonance:127")
silentOne, ringingOne = ns("RenderSilent/tracks:1/staged:0/resonance:64"), ns("RenderSilent/tracks:1/staged:0/resonance:127")
rate = 44100
print("ns per voice-sample (medians of 5, interleaved)")
for name in sorted(rows):
    print(f"  {name:48s} {rows[name]:7.2f}")
print()
print(f"16 voices, whole Render / bare staged chain: {staged16 / anchor:5.2f}  (goal <= 2)")
print(f"1 voice, whole Render / bare scalar chain:   {one / scalar:5.2f}  (goal <= 1.2)")
print(f"16 silent / 16 playing (staged):             {silent / staged16:5.2f}  (goal <= 1)")
print(f"  the same with filters still ringing:        {ringing / staged16:5.2f}")
print(f"16 silent / 16 playing (plain):              {silentPlain / plain16:5.2f}  (goal <= 1)")
print(f"  the same with filters still ringing:        {ringingPlain / plain16:5.2f}")
print(f"1 silent / 1 playing (plain), resting:        {silentOne / plain1:5.2f}, ringing {ringingOne / plain1:.2f}")
print(f"plain / staged, 16 voices playing:           {plain16 / staged16:5.2f}")
print(f"plain / staged, 16 voices silent:            {silentPlain / silent:5.2f}")
print(f"real-time factor, 16 voices at {rate} Hz:    {1e9 / (16 * staged16 * rate):5.0f}x staged, "
      f"{1e9 / (16 * plain16 * rate):.0f}x plain")
PY
