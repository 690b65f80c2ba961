#!/usr/bin/env bash
# Valgrind checks of the built program (./dev.sh test builds it first):
#  1. memcheck on `lumo render` of the built-in demo: no memory error and no
#     definite leak (scripts/valgrind.supp names the by-design exceptions);
#  2. callgrind on the ten-minute run of test_reliability: the instructions
#     spent on the same 100 rows of the pattern early (minutes 2.5 to 5) and
#     late (minutes 7.5 to 10) must agree, so the cost per buffer does not
#     grow as the machine plays on.
# Each step is bounded in time.
#
#   LUMO_BUILD_DIR=build-x scripts/test-valgrind.sh   another build directory
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${LUMO_BUILD_DIR:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
command -v valgrind >/dev/null || { echo "test-valgrind: valgrind not found (scripts/packages-test.txt)" >&2; exit 1; }
status=0

echo "test-valgrind: memcheck on lumo render of the demo" >&2
rc=0
timeout 900 valgrind --quiet --error-exitcode=3 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --keep-debuginfo=yes --suppressions="$ROOT/scripts/valgrind.supp" \
    --log-file="$WORK/memcheck.log" "$BUILD/lumo" render -o "$WORK/demo.wav" >/dev/null 2>"$WORK/render.err" || rc=$?
if ((rc != 0)) || [[ -s "$WORK/memcheck.log" ]]; then
    echo "test-valgrind: memcheck FAILED (exit $rc)" >&2
    cat "$WORK/render.err" "$WORK/memcheck.log" >&2
    status=1
else
    echo "test-valgrind: memcheck clean: $(cat "$WORK/render.err")" >&2
fi

echo "test-valgrind: callgrind on the ten-minute run" >&2
rc=0
timeout 1200 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$WORK/cg.out" \
    "$BUILD/test_reliability" --gtest_filter='LongRun.*' >"$WORK/longrun.log" 2>&1 || rc=$?
early=$(grep -l 'lumo-window-early' "$WORK"/cg.out* 2>/dev/null | head -1 || true)
late=$(grep -l 'lumo-window-late' "$WORK"/cg.out* 2>/dev/null | head -1 || true)
if ((rc != 0)) || [[ -z "$early" || -z "$late" ]]; then
    echo "test-valgrind: callgrind run FAILED (exit $rc)" >&2
    tail -20 "$WORK/longrun.log" >&2
    status=1
else
    ir() { sed -n 's/^summary: *\([0-9]*\).*/\1/p;s/^totals: *\([0-9]*\).*/\1/p' "$1" | head -1; }
    a=$(ir "$early")
    b=$(ir "$late")
    # The windows make the same calls with the same notes; only the noise
    # positions and the limiter's branches differ. 1% is far below what a
    # cost that grows with playing time would add over five minutes.
    if python3 -c "import sys; a,b=int(sys.argv[1]),int(sys.argv[2]); sys.exit(0 if a>0 and b <= a*1.01 else 1)" "$a" "$b"; then
        echo "test-valgrind: instructions for the same 100 rows: early $a, late $b" >&2
    else
        echo "test-valgrind: the cost grew: early $a, late $b instructions for the same 100 rows" >&2
        status=1
    fi
fi
exit $status
