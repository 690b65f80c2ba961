#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer + AddressSanitizer
# + UndefinedBehaviorSanitizer) and runs each for a bounded time, starting
# from the seed corpus kept in fuzz/corpus/TARGET and the crash inputs kept in
# fuzz/regressions/TARGET. New interesting inputs go to the build directory,
# never into the repository. A crash, a sanitizer report or a broken
# invariant fails the script; the input that caused it is left in
# build-fuzz/artifacts-TARGET/, and copied to fuzz/regressions/TARGET/ it
# becomes a regression test that the normal test suite replays.
#
#   scripts/test-fuzz.sh                      every target, 60 seconds each
#   LUMO_FUZZ_SECONDS=3600 scripts/test-fuzz.sh   longer
#   LUMO_FUZZ_TARGETS=machine_fuzzer scripts/test-fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DIR=${LUMO_FUZZ_BUILD:-$ROOT/build-fuzz}
SECS=${LUMO_FUZZ_SECONDS:-60}
JOBS=$(nproc 2>/dev/null || echo 2)

for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "test-fuzz: $tool not found (scripts/packages-test.txt)" >&2; exit 1; }
done

cmake -S "$ROOT/fuzz" -B "$DIR" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$DIR" -j"$JOBS"

targets=${LUMO_FUZZ_TARGETS:-}
if [[ -z "$targets" ]]; then
    for f in "$ROOT"/fuzz/*_fuzzer.cpp; do targets+=" $(basename "$f" .cpp)"; done
fi

status=0
for t in $targets; do
    name=${t%_fuzzer}
    work=$DIR/corpus-$name
    artifacts=$DIR/artifacts-$name
    mkdir -p "$work" "$artifacts" "$ROOT/fuzz/regressions/$name"
    rm -f "$artifacts"/*
    log=$DIR/$t.log
    echo "test-fuzz: $t for ${SECS}s" >&2
    rc=0
    # -timeout: one input may take at most 10 s; -rss_limit_mb: no input may
    # make the process grow without end. Leak detection stays on.
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$DIR/$t" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$ROOT/fuzz/corpus/$name" "$ROOT/fuzz/regressions/$name" \
        >"$log" 2>&1 || rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    echo "test-fuzz: $t: ${execs:-?} executions in ${took:-?} s, corpus $(ls "$work" | wc -l) inputs" >&2
    grep -h "^$t: totals:" "$log" | tail -1 >&2 || true
    if ((rc != 0)) || compgen -G "$artifacts/*" >/dev/null; then
        status=1
        tail -60 "$log" >&2
        echo "test-fuzz: $t FAILED (exit $rc); inputs in $artifacts:" >&2
        ls -l "$artifacts" >&2 || true
        echo "test-fuzz: replay one with: $DIR/$t FILE; keep it with: cp FILE fuzz/regressions/$name/" >&2
    fi
done
exit $status
