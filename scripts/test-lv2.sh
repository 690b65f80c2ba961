#!/usr/bin/env bash
# The LV2 bundle as LV2's own tools see it. Installs build/lumo.lv2 the way
# `make install-lv2` does, but into a temporary directory; validates its
# Turtle against the installed LV2 schema bundles (lv2_validate); checks that
# lv2info lists it as an instrument by its author, reads the ports of the port table
# (lumo_lv2_turtle --ports) and one preset for each patch file of patches/,
# and that the first 66 ports keep their numbers; checks that the
# binary exports only lv2_descriptor and needs neither the host's DSP helper
# library nor the windowing layer, and that the editor window's binary
# exports only lv2ui_descriptor. With jalv and jackd installed it also runs
# the plug-in in jalv on JACK's dummy backend for a few seconds, once with a
# preset loaded.
#
#   scripts/test-lv2.sh              uses build/ (run ./dev.sh build first)
#   LUMO_BUILD=build-x scripts/test-lv2.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${LUMO_BUILD:-build}
URI=urn:vornik:lumo

SUITE=test-lv2
source scripts/lv2-suite.sh
need_tools lv2_validate sord_validate lv2info readelf nm
[[ -x "$BUILD/lumo_lv2_turtle" ]] || fail "$BUILD/lumo_lv2_turtle not built"

tmp=$(mktemp -d)
jackd_pid=""
cleanup() {
    [[ -n "$jackd_pid" ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

install_bundle "$tmp"
[[ -n "$bundle" && -f "$bundle/manifest.ttl" && -f "$bundle/lumo.ttl" && -f "$bundle/lumo_lv2.so" ]] ||
    fail "the install did not produce a complete lumo.lv2/"

# lv2_validate prints a summary and exits non-zero on any error.
lv2_validate "$bundle"/*.ttl 2>"$tmp/validate.err" >"$tmp/validate.out" ||
    { cat "$tmp/validate.out" "$tmp/validate.err" >&2; fail "lv2_validate"; }
grep -q "Found 0 errors" "$tmp/validate.out" "$tmp/validate.err" || fail "lv2_validate reported errors"
pass

export LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2"
lv2info "$URI" >"$tmp/info" 2>&1 || { cat "$tmp/info" >&2; fail "lv2info cannot find $URI"; }
grep -Eq "^[[:space:]]*Class:[[:space:]]+Instrument Plugin" "$tmp/info" || fail "not listed as an instrument"
# The maker, as lilv (and so a DAW) reads it: foaf:name, not doap:name.
grep -Eq "^[[:space:]]*Author:[[:space:]]+[^[:space:]]" "$tmp/info" || fail "lv2info names no author"
pass
# The ports lilv reads from the bundle are the port table's, field by field
# (lumo_lv2_turtle lists them from the table the way lv2info prints them).
awk '
    /^\tPort [0-9]+:/ { port = $2; sub(":", "", port); field = ""; next }
    port == "" { next }
    /^\t\t[A-Z][A-Za-z ]*:/ {
        line = $0; sub(/^\t\t/, "", line)
        field = tolower(substr(line, 1, index(line, ":") - 1))
        value = substr(line, index(line, ":") + 1); gsub(/^ +| +$/, "", value)
        if (field == "properties") field = "property"
        if (field == "scale points") field = "point"
        if (value != "") print port, field, value
        next
    }
    /^\t\t(\t| +)[^ \t]/ { value = $0; gsub(/^[\t ]+| +$/, "", value); print port, field, value }
' "$tmp/info" | sort >"$tmp/ports.read"
"$BUILD/lumo_lv2_turtle" --ports | sort >"$tmp/ports.table"
[[ -s "$tmp/ports.table" ]] || fail "lumo_lv2_turtle --ports listed nothing"
diff "$tmp/ports.table" "$tmp/ports.read" >&2 || fail "lv2info reads other ports than the table's (< table, > lv2info)"
pass
# The numbers saved sessions know: the first 66 ports stay where they are.
want=(midi_in out)
for record in osc1_amp osc1_pw osc2_amp osc2_pw cutoff resonance noise_amp; do
    for knob in attack decay sustain release scale offset; do want+=("${record}_$knob"); done
done
want+=(level)
for record in osc1_amp osc1_pw osc2_amp osc2_pw cutoff resonance noise_amp; do
    for flag in hold curve enabled; do want+=("${record}_$flag"); done
done
got=($(sed -n 's/^[[:space:]]*Symbol:[[:space:]]*//p' "$tmp/info"))
[[ "${got[*]:0:${#want[@]}}" == "${want[*]}" ]] || fail "port symbols: ${got[*]}"
grep -q "atom#AtomPort" "$tmp/info" || fail "no atom port"
grep -q "lv2core#AudioPort" "$tmp/info" || fail "no audio port"
pass
# Presets: the labels lv2info lists between "Presets:" and the first port.
want=()
for patch in patches/*.txt; do
    name=$(basename "$patch" .txt)
    want+=("${name^}")
done
got=($(sed -n '/^[[:space:]]*Presets:/,/^[[:space:]]*Port 0:/p' "$tmp/info" | sed 's/Presets://; /Port 0:/d' | xargs -n1 | sort))
want=($(printf '%s\n' "${want[@]}" | sort))
[[ ${#want[@]} -gt 0 && "${got[*]}" == "${want[*]}" ]] || fail "presets: ${got[*]}, not ${want[*]}"
pass

lib="$bundle/lumo_lv2.so"
exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
[[ "$exports" == lv2_descriptor ]] || fail "exports: $exports"
pass
if readelf -d "$lib" | grep NEEDED | grep -Eiq "peltadsp|fltk|X11|Xft|jack"; then
    readelf -d "$lib" | grep NEEDED >&2
    fail "the binary needs a library an LV2 host does not have"
fi
pass
# The editor window is a binary of its own, with the one UI export.
if [[ -f "$bundle/lumo_ui.so" ]]; then
    exports=$(nm -D --defined-only "$bundle/lumo_ui.so" | awk '{print $3}')
    [[ "$exports" == lv2ui_descriptor ]] || fail "lumo_ui.so exports: $exports"
    grep -q "ui:X11UI" "$bundle/manifest.ttl" || fail "the manifest names no X11 UI"
    pass
fi

# Optional: a real host on JACK's dummy backend, with its own server name.
if command -v jalv >/dev/null && command -v jackd >/dev/null; then
    start_dummy_jack "lumo-lv2-test-$$"
    # jalv runs until its standard input ends: three seconds of JACK cycles,
    # with one knob set from the command line.
    rc=0
    sleep 3 | timeout 20 jalv -c cutoff_scale=100 "$URI" >"$tmp/jalv.log" 2>&1 || rc=$?
    if [[ $rc != 0 ]] || ! grep -q "^Plugin: *$URI" "$tmp/jalv.log" || ! grep -q "^cutoff_scale = 100" "$tmp/jalv.log"; then
        cat "$tmp/jackd.log" "$tmp/jalv.log" >&2
        fail "jalv (exit $rc)"
    fi
    echo "test-lv2: jalv ran the plug-in on JACK's dummy backend"
    pass
    # The pad preset, loaded from its file as jalv loads saved states: its
    # record 0 line of patches/pad.txt is what jalv shows.
    read -r _ attack _ _ release _ <<<"$(grep -E '^[[:space:]]*0[[:space:]]' patches/pad.txt)"
    rc=0
    sleep 2 | timeout 20 jalv -l "$bundle/preset-pad.ttl" "$URI" >"$tmp/jalv-preset.log" 2>&1 || rc=$?
    if [[ $rc != 0 ]] || ! grep -q "^osc1_amp_attack = $attack\.0" "$tmp/jalv-preset.log" ||
        ! grep -q "^osc1_amp_release = $release\.0" "$tmp/jalv-preset.log"; then
        cat "$tmp/jalv-preset.log" >&2
        fail "jalv with the pad preset (exit $rc)"
    fi
    pass
else
    echo "test-lv2: jalv or jackd not installed; jalv smoke test skipped"
fi

echo "test-lv2: $passed passed, 0 failed"
