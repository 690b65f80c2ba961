#!/usr/bin/env bash
# Builds Lumo with AddressSanitizer + UndefinedBehaviorSanitizer in its own
# build directory and runs the whole test suite under it, then builds the
# concurrency tests (test_concurrency, and the editor's own rendering-while-
# editing test) with ThreadSanitizer and runs those. Any sanitizer report
# fails the script, including one from a child process (a `lumo` run by a
# test) whose exit status the test itself may have expected to be non-zero:
# every report is written to a log directory, which scripts/sanitizer-reports.py
# then reads. Leak reports do not change exit statuses (LSAN exitcode=0) so
# that the few by-design leaks of an unloaded lumo.so can be told apart there;
# any other leak still fails the run.
#
# The sanitized lumo.so loads into the sanitized test programs and `lumo`
# as it is (the runtime is already there, first); a program built without
# the sanitizer would need LD_PRELOAD=$(g++ -print-file-name=libasan.so).
# The version script still leaves exactly GetInfo and CreateMachine exported
# (test_plugin_boundary checks it in this build too).
#
#   scripts/test-sanitizers.sh            both builds
#   LUMO_SANITIZERS=asan scripts/...      only one of them (asan | tsan)
#
# Only the test programs and what they depend on are built (no benchmarks),
# so that CI on two cores stays within its time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)
ASAN_DIR=${LUMO_ASAN_BUILD:-$ROOT/build-asan}
TSAN_DIR=${LUMO_TSAN_BUILD:-$ROOT/build-tsan}
WHICH=${LUMO_SANITIZERS:-asan tsan}
# g++'s "undefined" leaves out float-cast-overflow; the engine truncates
# doubles to phase steps and offsets, so it is asked for by name.
ASAN_LIST=${LUMO_ASAN_LIST:-address,undefined,float-cast-overflow}

# ThreadSanitizer's shadow layout clashes with the high-entropy ASLR of newer
# kernels ("unexpected memory mapping"); running without ASLR avoids that and
# changes nothing else.
NOASLR=()
if setarch "$(uname -m)" -R true 2>/dev/null; then NOASLR=(setarch "$(uname -m)" -R); fi

# LUMO_SANITIZE_EXCLUDE: a regular expression of test programs to leave out
# (only for trying things locally; CI runs them all).
EXCLUDE=${LUMO_SANITIZE_EXCLUDE:-}

test_targets() { # every test program of the suite: tests/test_NAME.cpp -> test_NAME
    local f t
    for f in tests/test_*.cpp; do
        t=$(basename "$f" .cpp)
        [[ -n "$EXCLUDE" && "$t" =~ $EXCLUDE ]] && continue
        echo "$t"
    done
}

configure_and_build() { # dir, sanitizer list, targets...
    local dir=$1 san=$2
    shift 2
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_SANITIZE="$san" >/dev/null
    local t args=()
    for t in "$@"; do args+=(--target "$t"); done
    "${NOASLR[@]}" cmake --build "$dir" -j"$JOBS" "${args[@]}"
}

# Counts the tests ctest ran, from its summary line "... tests failed out of N".
ran_count() { sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$1" | tail -1; }

check_reports() { # log dir, name
    local logs=$1 name=$2
    if ! python3 "$ROOT/scripts/sanitizer-reports.py" "$logs"; then
        echo "test-sanitizers: $name reported problems (above)" >&2
        return 1
    fi
}

status=0
total=0
summary=()

if [[ " $WHICH " == *" asan "* ]]; then
    echo "test-sanitizers: AddressSanitizer + UndefinedBehaviorSanitizer build in $ASAN_DIR" >&2
    mapfile -t targets < <(test_targets)
    configure_and_build "$ASAN_DIR" "$ASAN_LIST" lumo lumo_plugin "${targets[@]}"
    logs=$ASAN_DIR/sanitizer-reports
    rm -rf "$logs" && mkdir -p "$logs"
    log=$ASAN_DIR/ctest-sanitized.log
    rc=0
    # intercept_tls_get_addr=0: g++ 12's runtime tracks the dynamic TLS blocks
    # (what lumo.so's thread_locals get in each thread once it is dlopen'd) and
    # takes one that malloc placed 16 bytes past a 4 KiB boundary for a block
    # of glibc before 2.25, reading its bounds from the 16 bytes in front of
    # it: the allocator's chunk header. LeakSanitizer then scans that made-up
    # range at exit and dies ("Tracer caught signal 11") without checking
    # anything. One placement in 128 does it, set by every allocation before,
    # so a test came and went with paths and timing. Untracked, the blocks are
    # still reached through each thread's DTV: what a thread_local holds is
    # not reported as leaked, and real leaks still are.
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:intercept_tls_get_addr=0:log_path=$logs/asan" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
        LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:exitcode=0" \
        ctest --test-dir "$ASAN_DIR" --output-on-failure -j"$JOBS" ${EXCLUDE:+-E "^(${EXCLUDE})_NOT_BUILT"} 2>&1 | tee "$log" || rc=$?
    check_reports "$logs" "AddressSanitizer/UndefinedBehaviorSanitizer" || rc=1
    n=$(ran_count "$log")
    n=${n:-0}
    total=$((total + n))
    summary+=("ASan+UBSan $n")
    ((rc == 0)) || status=1
fi

if [[ " $WHICH " == *" tsan "* ]]; then
    if [[ -e tests/test_concurrency.cpp ]]; then
        echo "test-sanitizers: ThreadSanitizer build of the concurrency tests in $TSAN_DIR" >&2
        configure_and_build "$TSAN_DIR" thread test_concurrency test_editor
        logs=$TSAN_DIR/sanitizer-reports
        rm -rf "$logs" && mkdir -p "$logs"
        log=$TSAN_DIR/ctest-sanitized.log
        rc=0
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$logs/tsan" \
            "${NOASLR[@]}" ctest --test-dir "$TSAN_DIR" --output-on-failure -R '^(Concurrency\.|EditorDialog\.Rendering)' 2>&1 | tee "$log" || rc=$?
        check_reports "$logs" "ThreadSanitizer" || rc=1
        n=$(ran_count "$log")
        n=${n:-0}
        if ((n == 0)); then
            echo "test-sanitizers: no concurrency test ran under ThreadSanitizer" >&2
            rc=1
        fi
        total=$((total + n))
        summary+=("TSan $n")
        ((rc == 0)) || status=1
    else
        echo "test-sanitizers: tests/test_concurrency.cpp not present; ThreadSanitizer run skipped" >&2
    fi
fi

echo "test-sanitizers: sanitizer-instrumented test runs: $total (${summary[*]})" >&2
if ((status != 0)); then
    echo "test-sanitizers: FAILED" >&2
fi
exit $status
