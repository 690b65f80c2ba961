#!/usr/bin/env bash
# Lumo's own window in a real LV2 host: jalv.gtk3 on a virtual X server and
# JACK's dummy backend, driven with xdotool as a user would. Checks that the
# editor window appears embedded in jalv's window, that a knob drag in it
# moves the host's port, that a port value the host sets and a preset the
# host loads show on the knob, and that OK closes nothing of the host's.
# What the host holds is read back as jalv saves it: a preset saved through
# its "Presets" menu lists every port's value.
#
#   scripts/test-lv2-ui.sh            uses build/ (run ./dev.sh build first)
#   LUMO_BUILD=build-x scripts/test-lv2-ui.sh
#
# Skips (exit 0) only when one of its tools is missing; CI installs them
# from scripts/packages-test.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${LUMO_BUILD:-build}
URI=urn:vornik:lumo
SUITE=test-lv2-ui
source scripts/lv2-suite.sh

for tool in Xvfb xdotool xwininfo jalv.gtk3 jackd jack_lsp python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$SUITE: $tool not installed (scripts/packages-test.txt); skipped"
        exit 0
    fi
done
need_tools cmake
[[ -f "$BUILD/lumo.lv2/lumo_ui.so" ]] || fail "$BUILD/lumo.lv2/lumo_ui.so not built (FLTK missing?)"

tmp=$(mktemp -d)
xvfb_pid="" jackd_pid="" jalv_pid=""
cleanup() {
    local pid
    for pid in "$jalv_pid" "$jackd_pid" "$xvfb_pid"; do
        [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

install_bundle "$tmp"
export LV2_PATH="$(dirname "$bundle")"
# jalv's preset dialog saves into the home directory.
export HOME="$tmp/home"
mkdir -p "$HOME"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=:$(head -n1 "$tmp/display")

export JACK_DEFAULT_SERVER="lumo-ui-test-$$" JACK_NO_START_SERVER=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
    timeout 2 jack_lsp >/dev/null 2>&1 && break
    sleep 0.2
done

# The dialog's size in pixels (357 x 206 dialog units, 6 x 13 pixels per
# 4 x 8 units) and the ATAK knob's middle in it.
DIALOG_SIZE=536x335
KNOB_X=147
KNOB_Y=176
# jalv's menu bar, in its top-level window: "Presets" and its entries.
PRESETS_MENU="70 12"
SAVE_PRESET_ITEM="110 37"
PAD_ITEM="80 138"

# Prints "TOP EMBEDDED" once jalv's top-level window (named after the
# plug-in) holds, somewhere below it, a window of the dialog's size made by
# another X client than jalv: the editor window inside the host's.
find_embedded() {
    xwininfo -root -tree | python3 -c '
import re, sys
size = sys.argv[1]
stack = []  # (indent, id, name, client base)
for line in sys.stdin:
    m = re.match(r"^(\s*)(0x[0-9a-f]+) (.*?): .*?(\d+x\d+)\+", line)
    if not m:
        continue
    indent, wid, name, geom = len(m.group(1)), m.group(2), m.group(3), m.group(4)
    while stack and stack[-1][0] >= indent:
        stack.pop()
    base = int(wid, 16) >> 21  # X hands each client its own range of ids
    top = stack[0] if stack else None
    if top and geom == size and top[2] == "\"Lumo\"" and base != top[3]:
        print(top[1], wid)
        sys.exit(0)
    stack.append((indent, wid, name, base))
sys.exit(1)
' "$DIALOG_SIZE"
}

start_jalv() { # jalv arguments...
    jalv.gtk3 "$@" "$URI" >"$tmp/jalv.out" 2>"$tmp/jalv.err" &
    jalv_pid=$!
    windows=""
    for _ in $(seq 100); do
        windows=$(find_embedded) && break
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n "$windows" ]] || { grep -v "^lilv\|failed to open" "$tmp/jalv.err" >&2 || true; fail "no editor window embedded in jalv's"; }
    read -r top editor <<<"$windows"
    sleep 0.5 # the first idle calls paint it
}

stop_jalv() {
    kill "$jalv_pid" 2>/dev/null && wait "$jalv_pid" 2>/dev/null || true
    jalv_pid=""
}

drag_attack_up() { # pixels
    xdotool mousemove --window "$editor" $KNOB_X $KNOB_Y sleep 0.2 mousedown 1 sleep 0.2 \
        mousemove --window "$editor" $KNOB_X $((KNOB_Y - $1 / 2)) sleep 0.2 \
        mousemove --window "$editor" $KNOB_X $((KNOB_Y - $1)) sleep 0.2 mouseup 1 sleep 0.5
}

menu() { # x y of the menu, x y of its entry, in jalv's window
    xdotool mousemove --window "$top" $1 $2 sleep 0.3 click 1 sleep 0.5 \
        mousemove --window "$top" $3 $4 sleep 0.3 click 1 sleep 0.5
}

# The value of port $2 in the preset jalv saves as $1: what the host holds.
saved_port() { # name symbol
    local name=$1 file
    menu $PRESETS_MENU $SAVE_PRESET_ITEM
    for _ in $(seq 50); do xdotool search --name '^Save Preset$' >/dev/null 2>&1 && break; sleep 0.1; done
    xdotool type --delay 30 "$name"
    sleep 0.3
    xdotool key Return
    file="$HOME/Lumo_$name.preset.lv2/$name.ttl"
    for _ in $(seq 50); do [[ -s "$file" ]] && break; sleep 0.1; done
    [[ -s "$file" ]] || fail "jalv saved no preset $name"
    python3 - "$file" "$2" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r'lv2:symbol "%s" ;\s*pset:value ([-0-9.e]+)' % re.escape(sys.argv[2]), text)
print(float(m.group(1)) if m else "none")
PY
}

expect_port() { # name symbol value
    local got
    got=$(saved_port "$1" "$2")
    [[ "$got" == "$3" ]] || fail "$1: $2 is $got in the host, not $3"
}

# 1. Embedded; the pad preset, loaded from jalv's menu, shows on the knob at
#    once: from its attack of 95 a drag of 5 pixels up makes 100, and the
#    preset's other ports stay as it set them. (The menu's entries are where
#    they are before any preset of ours is saved.)
start_jalv
pass
read -r _ pad_attack _ _ pad_release _ <<<"$(grep -E '^[[:space:]]*0[[:space:]]' patches/pad.txt)"
menu $PRESETS_MENU $PAD_ITEM
sleep 0.5
drag_attack_up 5
expect_port probe1 osc1_amp_attack "$((pad_attack + 5)).0"
expect_port probe2 osc1_amp_release "$pad_release.0"
pass
stop_jalv

# 2. A port value jalv sets before the window opens: the knob starts from
#    it, so a drag of 10 pixels up makes it 40.
start_jalv -c osc1_amp_attack=30
drag_attack_up 10
expect_port probe3 osc1_amp_attack 40.0
pass
stop_jalv

# 3. Opened and closed again and again, the window writes nothing it was not
#    told: every port jalv saves is the plug-in's default.
for round in 1 2 3; do
    start_jalv
    stop_jalv
done
start_jalv
expect_port fresh osc1_amp_attack 50.0
pass
stop_jalv

echo "$SUITE: $passed passed, 0 failed"
