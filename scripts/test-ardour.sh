#!/usr/bin/env bash
# Lumo in a real DAW: Debian's Ardour 7, headless (ardour7-lua) on its dummy
# backend. Creates a 48 kHz session with one MIDI track playing Lumo (the
# notes come from a small Lua DSP before the instrument: Ardour 7.3's Lua
# cannot create MIDI regions), sets a few controls, saves and exports it;
# checks the export is heard and within full scale; loads the saved session
# again and checks that the controls and a second export are the same, sample
# for sample; loads the pad preset and checks that its controls are set and
# that it is heard, otherwise.
#
#   scripts/test-ardour.sh              uses build/ (run ./dev.sh build first)
#   LUMO_BUILD=build-x scripts/test-ardour.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${LUMO_BUILD:-build}

SUITE=test-ardour
source scripts/lv2-suite.sh
need_tools ardour7-lua python3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Ardour sees only the installed bundle and keeps its configuration, caches
# and the test's note player and export format in the temporary directory.
install_bundle "$tmp"
[[ -n "$bundle" ]] || fail "the install did not produce lumo.lv2/"
export LV2_PATH=$(dirname "$bundle")
export XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export"
cp scripts/ardour/notes.lua "$XDG_CONFIG_HOME/ardour7/scripts/"
cp scripts/ardour/float-wav.preset "$XDG_CONFIG_HOME/ardour7/export/"
export LUMO_ARDOUR_SCRIPTS="$ROOT/scripts/ardour" LUMO_SESSION_DIR="$tmp/session" LUMO_OUT="$tmp/out"
export LUMO_PRESET=Pad
wav() { python3 scripts/ardour/float_wav.py "$@"; }

# One ardour7-lua run of scripts/ardour/$1.lua; its output in $tmp/$1.log.
# Ardour 7.3's headless sessions crash now and then during or after an
# export (a corrupted heap, found in its port code; about one run in five
# here under load, with its own synth and with mda JX10 as well as with
# Lumo, and not once without an export). A run that ends on a signal is
# therefore tried again, up to five times, each from what the earlier
# runs left before it (its export folders emptied, a new session removed);
# any other failure, or a fifth crash, fails.
session() {
    local rc try
    for try in 1 2 3 4 5; do
        rc=0
        timeout 300 ardour7-lua "scripts/ardour/$1.lua" >"$tmp/$1.log" 2>&1 </dev/null || rc=$?
        ((rc > 128 && rc != 137 && try < 5)) || break
        echo "$SUITE: note: ardour7-lua crashed in $1.lua (exit $rc); trying again"
        rm -rf "${@:3}"
    done
    if [[ $rc != 0 ]] || ! grep -q "^$2$" "$tmp/$1.log" || grep -q "^Error:" "$tmp/$1.log"; then
        cat "$tmp/$1.log" >&2
        fail "ardour7-lua $1.lua (exit $rc)"
    fi
}
exported() { # folder: the one WAV file the export wrote there
    local files=("$LUMO_OUT/$1"/*.wav)
    [[ ${#files[@]} == 1 && -f "${files[0]}" ]] || fail "no export in $1/"
    echo "${files[0]}"
}

session create created "$LUMO_SESSION_DIR" "$LUMO_OUT/first"
first=$(exported first)
peak=$(wav peak "$first")
echo "test-ardour: first export peaks at $peak"
python3 -c "import sys; sys.exit(not 0.01 < $peak <= 1.0)" || fail "the export peaks at $peak, not within (0.01, 1.0]"
pass

session reload done "$LUMO_OUT/again" "$LUMO_OUT/preset"
grep "^control " "$tmp/create.log" >"$tmp/controls.set"
sed '/^preset$/,$d' "$tmp/reload.log" | grep "^control " >"$tmp/controls.loaded"
[[ -s "$tmp/controls.set" ]] || fail "no controls printed"
diff "$tmp/controls.set" "$tmp/controls.loaded" >&2 || fail "the reloaded session's controls differ"
pass
wav same "$first" "$(exported again)" || fail "the reloaded session renders other samples"
pass

# The preset: record 0's attack and release as patches/pad.txt has them.
read -r _ attack _ _ release _ <<<"$(grep -E '^[[:space:]]*0[[:space:]]' patches/pad.txt)"
sed -n '/^preset$/,$p' "$tmp/reload.log" | grep "^control " >"$tmp/controls.preset"
printf 'control Osc1 Amp Attack = %s\ncontrol Osc1 Amp Release = %s\n' "$attack" "$release" |
    diff - "$tmp/controls.preset" >&2 || fail "the preset's controls"
preset=$(exported preset)
peak=$(wav peak "$preset")
echo "test-ardour: with the pad preset the export peaks at $peak"
python3 -c "import sys; sys.exit(not 0.01 < $peak <= 1.0)" || fail "the preset's export peaks at $peak"
if wav same "$first" "$preset" 2>/dev/null; then fail "the preset changes nothing"; fi
pass

echo "test-ardour: $passed passed, 0 failed"
