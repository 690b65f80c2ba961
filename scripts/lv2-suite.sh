# What scripts/test-lv2.sh, test-lv2-ui.sh and test-ardour.sh share, sourced by all
# after they set SUITE (the name their lines start with) and BUILD: the count
# of passed checks, the failure that ends the run, the check that the tools
# and the built bundle are there, a JACK server of its own on the dummy
# backend, and the bundle installed into a temporary
# directory the way `make install-lv2` installs it.

passed=0
fail() {
    echo "$SUITE: FAIL: $*" >&2
    echo "$SUITE: $passed passed, 1 failed"
    exit 1
}
pass() { passed=$((passed + 1)); }

need_tools() { # tool...: each on PATH, and the bundle built in $BUILD
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool not found (scripts/packages-test.txt)"
    done
    [[ -f "$BUILD/lumo.lv2/lumo_lv2.so" ]] || fail "$BUILD/lumo.lv2/lumo_lv2.so not built"
}

install_bundle() { # temporary directory: installs there, sets $bundle to its lumo.lv2/
    DESTDIR="$1/root" cmake --install "$BUILD" --component lv2 >/dev/null
    bundle=$(find "$1/root" -type d -name lumo.lv2 | head -n1)
}

start_dummy_jack() { # server name: a JACK server of its own on the dummy backend; sets $jackd_pid
    export JACK_DEFAULT_SERVER="$1" JACK_NO_START_SERVER=1
    jackd --no-realtime -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 50); do
        timeout 2 jack_lsp >/dev/null 2>&1 && break
        sleep 0.2
    done
}
