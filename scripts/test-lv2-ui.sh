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

# On a failure the screen as it was goes to $BUILD/test-lv2-ui-failure.png.
fail_shot() {
    command -v import >/dev/null && [[ -n "${DISPLAY:-}" ]] &&
        import -window root "$BUILD/test-lv2-ui-failure.png" 2>/dev/null || true
}
eval "original_$(declare -f fail)"
fail() {
    fail_shot
    original_fail "$@"
}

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

start_dummy_jack "lumo-ui-test-$$"

# The window's size in pixels (the dialog's 357 x 206 dialog units and the
# "Playing" strip's 93 below it, 6 x 13 pixels per 4 x 8 units) and the ATAK
# knob's middle in it.
DIALOG_SIZE=536x486
KNOB_X=147
KNOB_Y=176
# jalv's menu bar, in its top-level window: "Presets" and its first entry.
# (The presets follow in an order of jalv's own, not the same every run.)
PRESETS_MENU="70 12"
SAVE_PRESET_ITEM="110 37"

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

# The presets' port values as Turtle files list them: "symbol value" lines.
port_values() { # file
    python3 - "$1" <<'PY'
import re, sys
for symbol, value in re.findall(r'lv2:symbol "([a-z0-9_]+)" ;\s*pset:value ([-0-9.e]+)', open(sys.argv[1]).read()):
    print(symbol, float(value))
PY
}

# Saves what the host holds as preset $1; prints its file.
save_preset() { # name
    local name=$1 file
    menu $PRESETS_MENU $SAVE_PRESET_ITEM
    for _ in $(seq 50); do xdotool search --name '^Save Preset$' >/dev/null 2>&1 && break; sleep 0.1; done
    xdotool type --delay 30 "$name"
    sleep 0.3
    xdotool key Return
    file="$HOME/Lumo_$name.preset.lv2/$name.ttl"
    for _ in $(seq 50); do [[ -s "$file" ]] && break; sleep 0.1; done
    [[ -s "$file" ]] || fail "jalv saved no preset $name"
    echo "$file"
}

# The value of port $2 in the preset jalv saves as $1: what the host holds.
saved_port() { # name symbol
    local file
    file=$(save_preset "$1")
    port_values "$file" | awk -v s="$2" '$1 == s {print $2; found = 1} END {if (!found) print "none"}'
}

expect_port() { # name symbol value
    local got
    got=$(saved_port "$1" "$2")
    [[ "$got" == "$3" ]] || fail "$1: $2 is $got in the host, not $3"
}

# 1. Embedded; a preset loaded from jalv's menu (its last entry) shows on
#    the knob at once: from the preset's attack a drag of 5 pixels up makes 5
#    more. Which preset it was, the host's values say: every port of one of
#    the bundle's presets holds that preset's value. The attack starts at 3,
#    which no preset has, so the load moves it whichever preset it is.
start_jalv -c osc1_amp_attack=3
pass
xdotool mousemove --window "$top" $PRESETS_MENU sleep 0.3 click 1 sleep 0.5 key Up sleep 0.3 key Return sleep 0.8
loaded=$(save_preset loaded)
port_values "$loaded" | sort >"$tmp/loaded.values"
preset=""
for candidate in "$bundle"/preset-*.ttl; do
    port_values "$candidate" | sort >"$tmp/candidate.values"
    if [[ -s "$tmp/candidate.values" ]] && [[ -z "$(comm -23 "$tmp/candidate.values" "$tmp/loaded.values")" ]]; then
        preset=$candidate
        break
    fi
done
[[ -n "$preset" ]] || fail "the host holds none of the bundle's presets after loading one"
attack=$(awk '$1 == "osc1_amp_attack" {print $2}' "$tmp/loaded.values")
[[ "$attack" != 3.0 ]] || fail "$(basename "$preset") has the attack 3: the check shows nothing"
drag_attack_up 5
expect_port dragged osc1_amp_attack "$(python3 -c "print(min(127.0, $attack + 5))")"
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
#    told: every control port jalv saves holds its default from lumo.ttl.
for round in 1 2 3; do
    start_jalv
    stop_jalv
done
start_jalv
fresh=$(save_preset fresh)
python3 - "$bundle/lumo.ttl" "$fresh" <<'PY' || fail "a fresh instance with its window open holds other values than the defaults"
import re, sys
defaults = {}
for block in open(sys.argv[1]).read().split("lv2:index")[1:]:
    symbol = re.search(r'lv2:symbol "([a-z0-9_]+)"', block)
    default = re.search(r"lv2:default ([-0-9.e]+)", block)
    if symbol and default:
        defaults[symbol.group(1)] = float(default.group(1))
saved = {s: float(v) for s, v in
         re.findall(r'lv2:symbol "([a-z0-9_]+)" ;\s*pset:value ([-0-9.e]+)', open(sys.argv[2]).read())}
wrong = [f"{s} {v} (default {defaults.get(s)})" for s, v in saved.items() if defaults.get(s) != v]
if not saved or wrong:
    print("\n".join(wrong) or "no ports saved", file=sys.stderr)
    sys.exit(1)
PY
pass
stop_jalv

echo "$SUITE: $passed passed, 0 failed"
