#!/usr/bin/env bash
# End to end: `lumo edit` opens the "Lumo" dialog in a real window on a virtual
# X server, and xdotool drives it as a user would. Without a window manager
# the keyboard focus follows the pointer, so keys go to a window by id
# (`xdotool key --window`) and pointer positions are window-relative.
#   tests/e2e/edit_e2e.sh BUILD_DIR [SCREENSHOT.png]
set -euo pipefail

BUILD=${1:?usage: edit_e2e.sh BUILD_DIR [SCREENSHOT.png]}
SHOT=${2:-}
LUMO=$BUILD/lumo
SRC=$(cd "$(dirname "$0")/../.." && pwd)
STEP_TIMEOUT=30 # seconds any one lumo run may take

for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "edit_e2e: $tool is missing (Debian: xvfb, xdotool, imagemagick)" >&2; exit 1; }
done

WORK=$(mktemp -d)
XPID=
cleanup() {
    [[ -n "$XPID" ]] && kill "$XPID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# Xvfb picks a free display itself, so parallel test runs do not collide;
# -noreset keeps it from resetting (and dropping newcomers) each time the
# last client leaves between two steps.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XPID=$!
for _ in $(seq 100); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
[[ -s "$WORK/display" ]] || { echo "edit_e2e: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$WORK/display")

fail() {
    echo "edit_e2e: FAIL: $*" >&2
    for f in "$WORK"/*.err "$WORK"/*.out "$WORK"/*.rc; do [[ -s "$f" ]] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }; done
    xdotool search --name '' getwindowname %@ 2>/dev/null | sed 's/^/window: /' >&2 || true
    [[ -n "${EDIT_PID:-}" ]] && ps -o pid,stat,wchan:20,cmd --ppid "$EDIT_PID" -p "$EDIT_PID" >&2 || true
    exit 1
}

# Ids of the visible windows titled exactly "Lumo" (the dialog, and the
# message box when it is open), waiting until there are at least $1.
lumo_windows() {
    local want=$1 ids
    for _ in $(seq 100); do
        ids=$(xdotool search --onlyvisible --name '^Lumo$' 2>/dev/null || true)
        if (($(printf '%s' "$ids" | grep -c .) >= want)); then
            printf '%s\n' "$ids"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

wait_windows_below() { # until fewer than $1 "Lumo" windows are visible
    for _ in $(seq 100); do
        (($(xdotool search --onlyvisible --name '^Lumo$' 2>/dev/null | grep -c .) < $1)) && return 0
        sleep 0.1
    done
    return 1
}

# Keys sent to a window that closes on them make xdotool complain about the
# key release; only the effect counts.
key_to() { xdotool key --window "$1" "$2" >/dev/null 2>&1 || true; }

# Control positions in dialog pixels: template units through the font's base
# units (6 x 13 pixels per 4 x 8 units). The ATAK knob (85, 90, 25 x 30 units)
# is at (128, 146), 38 x 49 pixels; its middle is (147, 176).
KNOB_X=147
KNOB_Y=176
LIST_X=53  # inside the closed destination list at (15, 70) units
LIST_Y=123
RATE_X=357     # the RATE knob (225, 90 units), at the height of ATAK
LFO_BOX_X=434  # the check square of the LFO group's Enable box (285, 75 units)
LFO_BOX_Y=130

drag_attack_up() { # window, pixels
    xdotool mousemove --window "$1" $KNOB_X $KNOB_Y sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove --window "$1" $KNOB_X $((KNOB_Y - $2)) sleep 0.1 mouseup 1 sleep 0.2
}

start_edit() { # output prefix, lumo edit arguments...
    local out=$1
    shift
    (
        rc=0
        timeout $STEP_TIMEOUT "$LUMO" edit "$@" >"$WORK/$out.out" 2>"$WORK/$out.err" || rc=$?
        echo $rc >"$WORK/$out.rc"
        exit $rc
    ) &
    EDIT_PID=$!
}

finish_edit() { # output prefix
    local rc=0
    wait "$EDIT_PID" || rc=$?
    ((rc == 0)) || { cat "$WORK/$1.err" >&2; fail "lumo edit ($1) exited with $rc"; }
}

DEFAULT_RECORD="50 60 64 80 127 64"

# The sample data of a WAV file. The headers carry a write time (the float
# format's peak chunk), so whole files of equal sound differ.
wav_samples() {
    python3 - "$1" <<'PY'
import hashlib, struct, sys
data = open(sys.argv[1], "rb").read()
pos = 12
while pos + 8 <= len(data):
    tag, size = struct.unpack_from("<4sI", data, pos)
    if tag == b"data":
        print(hashlib.sha256(data[pos + 8:pos + 8 + size]).hexdigest(), size)
        break
    pos += 8 + size + (size & 1)
PY
}

# 1. Drag ATAK up by 20 pixels, Enter: record 0's attack is 70, nothing else changed.
start_edit drag --print-patch
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
if [[ -n "$SHOT" ]]; then
    sleep 0.3 # let the first paint finish
    import -window "$WID" "$SHOT"
fi
drag_attack_up "$WID" 20
key_to "$WID" Return
finish_edit drag
expected=$(printf '0 70 60 64 80 127 64\n'; for r in 1 2 3 4 5 6; do echo "$r $DEFAULT_RECORD"; done)
[[ "$(cat "$WORK/drag.out")" == "$expected" ]] || fail "printed patch after the drag:
$(cat "$WORK/drag.out")"
echo "edit_e2e: drag by 20 pixels gives attack 70"

# 2. "Osc2 Amp" edits record 2: the list reaches every record by its name.
start_edit osc2 --print-patch
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
xdotool mousemove --window "$WID" $LIST_X $LIST_Y click 1 sleep 0.3
xdotool key Down Down Down Return # the open list holds the pointer and keyboard grab
sleep 0.3
drag_attack_up "$WID" 5
key_to "$WID" Escape
finish_edit osc2
[[ "$(head -n1 "$WORK/osc2.out")" == "0 $DEFAULT_RECORD" ]] || fail "record 0 changed:
$(cat "$WORK/osc2.out")"
[[ "$(sed -n 3p "$WORK/osc2.out")" == "2 55 60 64 80 127 64" ]] || fail "Osc2 Amp did not edit record 2:
$(cat "$WORK/osc2.out")"
echo "edit_e2e: Osc2 Amp edits record 2"

# 2b. The LFO group: tick its Enable box and drag RATE up by 20 pixels: record
#     0's LFO is on, at rate 84 (from 64), and the printed patch says so.
start_edit lfo --print-patch
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
xdotool mousemove --window "$WID" $LFO_BOX_X $LFO_BOX_Y click 1 sleep 0.2
xdotool mousemove --window "$WID" $RATE_X $KNOB_Y sleep 0.1 mousedown 1 sleep 0.1 \
    mousemove --window "$WID" $RATE_X $((KNOB_Y - 20)) sleep 0.1 mouseup 1 sleep 0.2
key_to "$WID" Return
finish_edit lfo
[[ "$(tail -n1 "$WORK/lfo.out")" == "lfo 0 triangle 84 0" ]] || fail "after the RATE drag:
$(cat "$WORK/lfo.out")"
echo "edit_e2e: the RATE drag sets record 0's LFO rate to 84"

# 3. The edited patch changes the render; an unedited one renders as lumo render does.
timeout 120 "$LUMO" render -o "$WORK/default.wav" 2>"$WORK/render.err" || { cat "$WORK/render.err" >&2; fail "lumo render"; }
start_edit unedited -o "$WORK/unedited.wav"
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
key_to "$WID" Escape
finish_edit unedited
default_samples=$(wav_samples "$WORK/default.wav")
[[ -n "$default_samples" ]] || fail "no sample data in the lumo render output"
[[ "$(wav_samples "$WORK/unedited.wav")" == "$default_samples" ]] || fail "an unedited patch renders differently from lumo render"
start_edit edited -o "$WORK/edited.wav"
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
drag_attack_up "$WID" 40
key_to "$WID" Return
finish_edit edited
[[ -s "$WORK/edited.wav" ]] || fail "no WAV written"
[[ "$(wav_samples "$WORK/edited.wav")" != "$default_samples" ]] || fail "the edited patch renders the same samples as the default"
echo "edit_e2e: the edited patch changes the render"

# 4. A patch file in, the edited patch out: --save-patch writes what
#    --print-patch prints, a patch file that renders what the editor rendered.
start_edit saved --patch "$SRC/patches/lead.txt" --print-patch --save-patch "$WORK/saved.txt" -o "$WORK/saved.wav"
WID=$(lumo_windows 1 | head -n1) || fail "the dialog did not open"
drag_attack_up "$WID" 10
key_to "$WID" Return
finish_edit saved
[[ "$(head -n1 "$WORK/saved.out")" == "0 40 60 110 70 127 64 hold" ]] || fail "the lead's record 0 after the drag:
$(cat "$WORK/saved.out")"
cmp -s "$WORK/saved.txt" "$WORK/saved.out" || fail "--save-patch wrote something else than --print-patch printed"
timeout 120 "$LUMO" render --patch "$WORK/saved.txt" -o "$WORK/back.wav" 2>"$WORK/render.err" || fail "lumo render --patch"
cmp -s "$WORK/back.wav" "$WORK/saved.wav" || fail "the saved patch renders differently from the edited one"
echo "edit_e2e: the saved patch is the printed one and renders the same bytes"

# 5. Refused before any window opens, with nothing written: a bad patch file,
#    a place --save-patch cannot write to.
printf '0 50 60 64 80 127 64\n9 1 2 3 4 5 6\n' >"$WORK/bad.txt"
for args in "--patch $WORK/bad.txt --save-patch $WORK/never.txt" "--save-patch $WORK/no/such/dir.txt"; do
    rc=0
    # shellcheck disable=SC2086 # a list of arguments
    timeout $STEP_TIMEOUT "$LUMO" edit $args >"$WORK/refused.out" 2>"$WORK/refused.err" || rc=$?
    ((rc == 2)) || fail "lumo edit $args exited with $rc"
    [[ ! -e "$WORK/never.txt" ]] || fail "lumo edit $args wrote a patch"
    (($(wc -l <"$WORK/refused.err") == 1)) || fail "lumo edit $args: $(cat "$WORK/refused.err")"
    echo "edit_e2e: refused at once: $(cat "$WORK/refused.err")"
done
grep -qx "lumo edit: $WORK/no/such/dir.txt: the folder $WORK/no/such does not exist" "$WORK/refused.err" ||
    fail "unwritable --save-patch: $(cat "$WORK/refused.err")"

# 6. Without a display: one line, exit 1.
rc=0
env -u DISPLAY timeout $STEP_TIMEOUT "$LUMO" edit --print-patch >"$WORK/nodisplay.out" 2>"$WORK/nodisplay.err" || rc=$?
((rc == 1)) || fail "without a display lumo edit exited with $rc"
(($(wc -l <"$WORK/nodisplay.err") == 1)) || fail "without a display: $(cat "$WORK/nodisplay.err")"
[[ ! -s "$WORK/nodisplay.out" ]] || fail "without a display something was printed"
echo "edit_e2e: without a display: $(cat "$WORK/nodisplay.err")"
echo "edit_e2e: PASS"
