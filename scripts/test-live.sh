#!/usr/bin/env bash
# Live playback through JACK, with the server's dummy backend (no sound card):
#   1. without a server, `lumo play` says so in one line and exits 2;
#   2. `lumo play` recorded by a JACK client of our own equals `lumo render` of
#      the same pattern (or MIDI file) at the same rate and period, sample for
#      sample (only the recording's leading silence may differ), also with
#      --patch and --gain;
#   3. `lumo play --loop` equals the pattern written out several times over,
#      connects to the system playback ports, survives a period change and
#      stops cleanly on Ctrl-C; --no-connect leaves the port alone;
#   4. `lumo edit --play` under Xvfb, built with ThreadSanitizer: a knob drag
#      while playing changes the recording from then on, and TSan stays quiet;
#   5. `lumo play` stopped for a while (SIGSTOP, as a debugger or swapping
#      does) leaves the server answering other clients, and Ctrl-C then ends
#      it with status 0;
#   6. a server that stops answering does not hold `lumo play` after Ctrl-C:
#      it says so in one line and exits 1 within a bounded wait;
#   7. when the server stops, `lumo play` says so and exits 1.
# Every server, recorder and display is started here under a name of its own
# and stopped on exit; every wait is bounded.
#
#   scripts/test-live.sh                 all of it
#   LUMO_LIVE_TSAN=0 scripts/...         skip the ThreadSanitizer build (4)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${LUMO_BUILD:-$ROOT/build}
TSAN_DIR=${LUMO_TSAN_BUILD:-$ROOT/build-tsan}
JOBS=$(nproc 2>/dev/null || echo 2)
RATE=48000
PERIOD=256
ATTEMPTS=3 # a run that saw an xrun may have lost a period; it is run again

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumo-live.XXXXXX")
SERVER="lumo-live-$$-$RANDOM"
export JACK_DEFAULT_SERVER=$SERVER
export JACK_NO_AUDIO_RESERVATION=1
PIDS=()
JACK_PID=""
failures=0

note() { echo "test-live: $*" >&2; }
fail() {
    note "FAIL: $*"
    failures=$((failures + 1))
}

cleanup() {
    local p
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

forget() { # pid: no longer ours to stop
    local keep=() p
    for p in "${PIDS[@]}"; do [[ "$p" == "$1" ]] || keep+=("$p"); done
    PIDS=("${keep[@]}")
}

wait_until() { # seconds, command...: polls every 0.1 s
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

stop_pid() { # pid [signal]: stops one of ours and waits (bounded) for it
    local pid=$1 sig=${2:-TERM}
    kill -"$sig" "$pid" 2>/dev/null || true
    if ! wait_until 15 bash -c "! kill -0 $pid 2>/dev/null"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    local rc=0
    wait "$pid" 2>/dev/null || rc=$?
    forget "$pid"
    return $rc
}

start_jack() {
    # -S: the server waits for its clients every period, so a slow cycle is
    # late rather than lost.
    jackd -S -n "$SERVER" -d dummy -r "$RATE" -p "$PERIOD" >"$WORK/jackd.log" 2>&1 &
    JACK_PID=$!
    PIDS+=("$JACK_PID")
    if ! wait_until 15 server_running "$SERVER"; then
        cat "$WORK/jackd.log" >&2
        note "the dummy JACK server did not start"
        exit 1
    fi
}

server_running() { JACK_DEFAULT_SERVER=$1 jack_lsp >/dev/null 2>&1; } # jack_lsp never starts one

port_exists() { jack_lsp 2>/dev/null | grep -qx "$1"; }

REC_PID=""
start_recorder() { # out.wav
    rm -f "$WORK/ready"
    "$BUILD/lumo-jack-record" --name lumo-rec --out "$1" --seconds 120 --ready "$WORK/ready" 2>"$WORK/rec.log" &
    REC_PID=$!
    PIDS+=("$REC_PID")
    wait_until 10 test -e "$WORK/ready" || { note "the recorder did not start"; cat "$WORK/rec.log" >&2; exit 1; }
}

REC_XRUNS=""
stop_recorder() { # sets REC_XRUNS
    stop_pid "$REC_PID" TERM || true
    REC_XRUNS=$(sed -n 's/.* \([0-9][0-9]*\) xruns.*/\1/p' "$WORK/rec.log" | tail -1)
}

xruns_in() { sed -n 's/.* \([0-9][0-9]*\) xruns\{0,1\}, peak callback load.*/\1/p' "$1" | tail -1; }

for tool in jackd jack_wait jack_lsp jack_bufsize Xvfb xdotool python3; do
    command -v "$tool" >/dev/null || { note "$tool is missing (scripts/packages-test.txt)"; exit 1; }
done
for f in "$BUILD/lumo" "$BUILD/lumo.so" "$BUILD/lumo-jack-record"; do
    [[ -x "$f" || -f "$f" ]] || { note "$f is missing: build first (./dev.sh build)"; exit 1; }
done
LUMO="$BUILD/lumo"
COMPARE="$ROOT/tests/live/compare.py"

# ---------------------------------------------------------------- 1. no server
note "1. no JACK server"
rc=0
JACK_DEFAULT_SERVER="lumo-none-$$" timeout 30 "$LUMO" play "$ROOT/tests/live/once.txt" >"$WORK/out" 2>"$WORK/err" || rc=$?
lines=$(wc -l <"$WORK/err")
if ((rc != 2)); then fail "lumo play without a server exited $rc, not 2"; fi
if ((lines != 1)) || ! grep -q "no JACK server is running" "$WORK/err"; then
    fail "lumo play without a server should print one line, got $lines:"
    cat "$WORK/err" >&2
fi
if server_running "lumo-none-$$"; then fail "lumo play started a JACK server"; fi
rc=0
"$LUMO" play --bogus >/dev/null 2>&1 || rc=$?
((rc == 2)) || fail "lumo play --bogus exited $rc, not 2"

start_jack

# ---------------------------------------------------------------- 2. play = render
note "2. lumo play equals lumo render at $RATE Hz, period $PERIOD"
render() { # lumo render arguments...
    "$LUMO" render --rate "$RATE" --buffer "$PERIOD" "$@" 2>"$WORK/render.log" ||
        { cat "$WORK/render.log" >&2; note "lumo render $* failed"; exit 1; }
}
# With the default sound, and with a patch file and a gain: both commands
# run the same output stage over the same machine.
for sound in "" "--patch $ROOT/patches/bass.txt --gain 6"; do
    note "   options: ${sound:-none}"
    # shellcheck disable=SC2086 # $sound is a list of options
    render "$ROOT/tests/live/once.txt" -o "$WORK/once-render.wav" $sound
    ok=0
    for attempt in $(seq $ATTEMPTS); do
        start_recorder "$WORK/once-live.wav"
        rc=0
        # shellcheck disable=SC2086
        timeout 60 "$LUMO" play "$ROOT/tests/live/once.txt" --port lumo-rec:in $sound 2>"$WORK/play.log" || rc=$?
        stop_recorder
        cat "$WORK/play.log" >&2
        if ((rc != 0)); then fail "lumo play exited $rc"; break; fi
        grep -q "peak callback load" "$WORK/play.log" || fail "lumo play printed no summary line"
        if python3 "$COMPARE" "$WORK/once-live.wav" "$WORK/once-render.wav" >&2; then
            ok=1
            break
        fi
        play_xruns=$(xruns_in "$WORK/play.log")
        if [[ "${play_xruns:-0}" == 0 && "${REC_XRUNS:-0}" == 0 ]]; then break; fi
        note "attempt $attempt saw xruns (lumo ${play_xruns:-?}, recorder ${REC_XRUNS:-?}); again"
    done
    ((ok)) || fail "the recording of lumo play ${sound:+$sound }is not lumo render's output"
done

# A MIDI file the same way: both commands run the MIDI player the LV2 build runs.
note "   a MIDI file"
python3 - "$WORK/once.mid" <<'EOF'
import struct, sys
def track(events):
    body = b"".join(bytes([d]) + e for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body
song = struct.pack(">4sIHHH", b"MThd", 6, 0, 1, 96) + track(
    [(0, b"\x90\x30\x64"), (48, b"\x37\x50"), (48, b"\x80\x30\x00"), (0, b"\x90\x3c\x7f"), (96, b"\xb0\x7b\x00")])
open(sys.argv[1], "wb").write(song)
EOF
render "$WORK/once.mid" --patch "$ROOT/patches/pad.txt" -o "$WORK/mid-render.wav"
ok=0
for attempt in $(seq $ATTEMPTS); do
    start_recorder "$WORK/mid-live.wav"
    rc=0
    timeout 60 "$LUMO" play "$WORK/once.mid" --port lumo-rec:in --patch "$ROOT/patches/pad.txt" 2>"$WORK/play.log" || rc=$?
    stop_recorder
    cat "$WORK/play.log" >&2
    if ((rc != 0)); then fail "lumo play of a MIDI file exited $rc"; break; fi
    if python3 "$COMPARE" "$WORK/mid-live.wav" "$WORK/mid-render.wav" >&2; then
        ok=1
        break
    fi
    play_xruns=$(xruns_in "$WORK/play.log")
    if [[ "${play_xruns:-0}" == 0 && "${REC_XRUNS:-0}" == 0 ]]; then break; fi
    note "attempt $attempt saw xruns (lumo ${play_xruns:-?}, recorder ${REC_XRUNS:-?}); again"
done
((ok)) || fail "the recording of lumo play of a MIDI file is not lumo render's output"

# ---------------------------------------------------------------- 3. loop, ports, Ctrl-C
note "3. lumo play --loop: the pattern over and over, system ports, period change, Ctrl-C"
python3 - "$ROOT/tests/live/loop.txt" "$WORK/loop-x12.txt" <<'EOF'
import sys
lines = open(sys.argv[1]).read().splitlines()
head = [l for l in lines if l.split()[:1] in (["tempo"], ["rows-per-beat"])]
rows = [l for l in lines if l.strip() and not l.startswith("#") and l not in head]
open(sys.argv[2], "w").write("\n".join(head + rows * 12) + "\n")
EOF
render "$WORK/loop-x12.txt" --tail 0 -o "$WORK/loop-render.wav"
# Eight rows of 5760 samples: one pass is 0.96 s; the recording must hold
# several passes and end inside the written-out render.
ok=0
for attempt in $(seq $ATTEMPTS); do
    start_recorder "$WORK/loop-live.wav"
    "$LUMO" play "$ROOT/tests/live/loop.txt" --loop --port lumo-rec:in --port system:playback_1 2>"$WORK/loop.log" &
    pid=$!
    PIDS+=("$pid")
    wait_until 10 port_exists lumo:out || fail "lumo:out did not appear"
    sleep 4
    rc=0
    stop_pid "$pid" INT || rc=$?
    stop_recorder
    cat "$WORK/loop.log" >&2
    ((rc == 0)) || fail "lumo play --loop stopped by Ctrl-C exited $rc, not 0"
    grep -q "peak callback load" "$WORK/loop.log" || fail "no summary line after Ctrl-C"
    if python3 "$COMPARE" --prefix "$WORK/loop-live.wav" "$WORK/loop-render.wav" >&2; then
        ok=1
        break
    fi
    play_xruns=$(xruns_in "$WORK/loop.log")
    if [[ "${play_xruns:-0}" == 0 && "${REC_XRUNS:-0}" == 0 ]]; then break; fi
    note "attempt $attempt saw xruns; again"
done
((ok)) || fail "the looping recording is not the pattern played over and over"

# Default connections, --no-connect, and a period change while playing.
"$LUMO" play "$ROOT/tests/live/loop.txt" --loop 2>"$WORK/ports.log" &
pid=$!
PIDS+=("$pid")
wait_until 10 port_exists lumo:out || fail "lumo:out did not appear"
wait_until 10 bash -c "jack_lsp -c lumo:out 2>/dev/null | grep -q system:playback_2" ||
    fail "lumo play did not connect to the system playback ports"
jack_bufsize 512 >/dev/null 2>&1 || fail "jack_bufsize 512 failed"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "lumo play did not survive a period change"
stop_pid "$pid" INT || fail "lumo play exited non-zero after a period change"
grep -q "period 512" "$WORK/ports.log" || { fail "the summary does not show the new period"; cat "$WORK/ports.log" >&2; }
jack_bufsize "$PERIOD" >/dev/null 2>&1 || true

"$LUMO" play "$ROOT/tests/live/loop.txt" --loop --no-connect 2>"$WORK/noconn.log" &
pid=$!
PIDS+=("$pid")
wait_until 10 port_exists lumo:out || fail "lumo:out did not appear"
sleep 0.3
if jack_lsp -c lumo:out 2>/dev/null | grep -q "^ "; then fail "--no-connect connected the port"; fi
stop_pid "$pid" INT || fail "lumo play --no-connect exited non-zero"

# ---------------------------------------------------------------- 4. edit --play under TSan
edit_play_test() {
    local lumo=$1 reports=$2
    if ! "$lumo" edit --help 2>/dev/null | grep -q -- "--play"; then
        fail "lumo edit has no --play option"
        return
    fi
    # Xvfb picks a free display itself and writes its number to fd 3.
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
    local xpid=$!
    PIDS+=("$xpid")
    wait_until 15 test -s "$WORK/display" || { fail "Xvfb did not start"; cat "$WORK/xvfb.log" >&2; return; }
    local display
    display=":$(head -1 "$WORK/display")"

    # Without a server the editor does not open: one line, status 2.
    local rc=0
    DISPLAY=$display JACK_DEFAULT_SERVER="lumo-none-$$" timeout 60 "${NOASLR[@]}" "$lumo" edit --play \
        "$ROOT/tests/live/loop.txt" >/dev/null 2>"$WORK/edit-none.log" || rc=$?
    if ((rc != 2)) || (($(wc -l <"$WORK/edit-none.log") != 1)) || ! grep -q "no JACK server" "$WORK/edit-none.log"; then
        fail "lumo edit --play without a server: status $rc (want 2) and one line, got:"
        cat "$WORK/edit-none.log" >&2
    fi

    local ok=0 attempt
    for attempt in $(seq $ATTEMPTS); do
        rm -rf "$reports" && mkdir -p "$reports"
        start_recorder "$WORK/edit-live.wav"
        DISPLAY=$display TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
            "${NOASLR[@]}" "$lumo" edit --play "$ROOT/tests/live/loop.txt" --port lumo-rec:in 2>"$WORK/edit.log" &
        local pid=$!
        PIDS+=("$pid")
        local win="" x="xdotool"
        if wait_until 60 bash -c "DISPLAY=$display xdotool search --onlyvisible --name '^Lumo\$' >/dev/null 2>&1"; then
            win=$(DISPLAY=$display xdotool search --onlyvisible --name '^Lumo$' | head -1)
        fi
        if [[ -z "$win" ]]; then
            fail "the editor window did not appear"
            cat "$WORK/edit.log" >&2
            stop_pid "$pid" TERM || true
            stop_recorder
            return
        fi
        # Two passes unchanged, then drag the first envelope knob (ATAK of
        # the shown destination, Osc1 Amp) up by 60 units, two more passes,
        # and close the dialog with Cancel (edits are kept either way).
        # Window coordinates: the controls' dialog units in pixels.
        local kx=147 ky=175 cx=330 cy=295 s
        sleep 2.5
        DISPLAY=$display $x mousemove --window "$win" $kx $ky mousedown 1 || true
        for s in 1 2 3 4 5 6; do
            DISPLAY=$display $x mousemove --window "$win" $kx $((ky - 10 * s)) || true
            sleep 0.05
        done
        DISPLAY=$display $x mouseup 1 || true
        sleep 2.5
        DISPLAY=$display $x mousemove --window "$win" $cx $cy click 1 || true
        local rc=0
        if ! wait_until 30 bash -c "! kill -0 $pid 2>/dev/null"; then
            fail "lumo edit --play did not end when the dialog closed"
        fi
        stop_pid "$pid" TERM || rc=$?
        stop_recorder
        cat "$WORK/edit.log" >&2
        ((rc == 0)) || fail "lumo edit --play exited $rc"
        if compgen -G "$reports/*" >/dev/null; then
            fail "ThreadSanitizer reported problems in lumo edit --play:"
            cat "$reports"/* >&2
            return
        fi
        if python3 "$COMPARE" --changes-after 1.5 "$WORK/edit-live.wav" "$WORK/loop-render.wav" >&2; then
            ok=1
            break
        fi
        local play_xruns
        play_xruns=$(xruns_in "$WORK/edit.log")
        if [[ "${play_xruns:-0}" == 0 && "${REC_XRUNS:-0}" == 0 ]]; then break; fi
        note "attempt $attempt saw xruns; again"
    done
    ((ok)) || fail "the knob drag did not change what lumo edit --play played"
    stop_pid "$xpid" TERM || true
}

NOASLR=()
if setarch "$(uname -m)" -R true 2>/dev/null; then NOASLR=(setarch "$(uname -m)" -R); fi
if [[ "${LUMO_LIVE_TSAN:-1}" != 0 ]]; then
    note "4. lumo edit --play with a knob drag, ThreadSanitizer build in $TSAN_DIR"
    cmake -S "$ROOT" -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_SANITIZE=thread >/dev/null
    "${NOASLR[@]}" cmake --build "$TSAN_DIR" -j"$JOBS" --target lumo lumo_plugin >"$WORK/tsan-build.log" 2>&1 ||
        { cat "$WORK/tsan-build.log" >&2; note "the ThreadSanitizer build failed"; exit 1; }
    edit_play_test "$TSAN_DIR/lumo" "$WORK/tsan-reports"
else
    note "4. lumo edit --play, without ThreadSanitizer (LUMO_LIVE_TSAN=0)"
    edit_play_test "$LUMO" "$WORK/reports"
fi

# ---------------------------------------------------------------- 5. a stalled client
note "5. lumo play stopped for 2 s, then Ctrl-C (a server of its own, without -S)"
ASYNC="$SERVER-async"
jackd -n "$ASYNC" -d dummy -r "$RATE" -p "$PERIOD" >"$WORK/jackd-async.log" 2>&1 &
async_pid=$!
PIDS+=("$async_pid")
wait_until 15 server_running "$ASYNC" || fail "the second dummy JACK server did not start"
JACK_DEFAULT_SERVER=$ASYNC "$LUMO" play "$ROOT/tests/live/loop.txt" --loop --no-connect 2>"$WORK/stall.log" &
pid=$!
PIDS+=("$pid")
wait_until 10 bash -c "JACK_DEFAULT_SERVER=$ASYNC jack_lsp 2>/dev/null | grep -qx lumo:out" ||
    fail "lumo:out did not appear"
kill -STOP "$pid"
sleep 2
kill -CONT "$pid"
sleep 0.5
JACK_DEFAULT_SERVER=$ASYNC timeout 10 jack_lsp >/dev/null 2>&1 ||
    fail "the JACK server stopped answering after lumo play stalled"
rc=0
stop_pid "$pid" INT || rc=$?
if ((rc != 0)) || ! grep -q "peak callback load" "$WORK/stall.log"; then
    fail "lumo play after a stall, stopped by Ctrl-C: status $rc (want 0), said:"
    cat "$WORK/stall.log" >&2
fi
stop_pid "$async_pid" TERM || true

# ---------------------------------------------------------------- 6. a server that stops answering
note "6. the server stops answering, then Ctrl-C to lumo play"
"$LUMO" play "$ROOT/tests/live/loop.txt" --loop --no-connect 2>"$WORK/mute.log" &
pid=$!
PIDS+=("$pid")
wait_until 10 port_exists lumo:out || fail "lumo:out did not appear"
kill -STOP "$JACK_PID"
kill -INT "$pid"
wait_until 15 bash -c "! kill -0 $pid 2>/dev/null" || fail "lumo play did not end after Ctrl-C with the server silent"
rc=0
stop_pid "$pid" KILL || rc=$?
kill -CONT "$JACK_PID"
if ((rc != 1)) || ! grep -q "the JACK server does not answer" "$WORK/mute.log"; then
    fail "lumo play with the server silent: status $rc (want 1), said:"
    cat "$WORK/mute.log" >&2
fi
wait_until 10 server_running "$SERVER" || fail "the JACK server did not answer again"

# ---------------------------------------------------------------- 7. the server goes away
note "7. the server stops under lumo play"
"$LUMO" play "$ROOT/tests/live/loop.txt" --loop --no-connect 2>"$WORK/gone.log" &
pid=$!
PIDS+=("$pid")
wait_until 10 port_exists lumo:out || fail "lumo:out did not appear"
stop_pid "$JACK_PID" TERM || true
rc=0
wait_until 15 bash -c "! kill -0 $pid 2>/dev/null" || fail "lumo play went on without its server"
stop_pid "$pid" TERM || rc=$?
if ((rc != 1)) || ! grep -q "the JACK server went away" "$WORK/gone.log"; then
    fail "lumo play after the server stopped: status $rc (want 1), said:"
    cat "$WORK/gone.log" >&2
fi

if ((failures)); then
    note "$failures failure(s)"
    exit 1
fi
note "all passed"
