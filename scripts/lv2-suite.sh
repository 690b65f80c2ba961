# What scripts/test-lv2.sh and scripts/test-ardour.sh share, sourced by both
# after they set SUITE (the name their lines start with) and BUILD: the count
# of passed checks, the failure that ends the run, the check that the tools
# and the built bundle are there, and the bundle installed into a temporary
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
