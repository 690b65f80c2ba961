#!/usr/bin/env bash
# Lumo's one entry point for building, running and testing.
#   ./dev.sh run    install what is missing, build lumo and lumo.so, render the demo to out/demo.wav
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh build  build only
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)

install_packages() { # files listing Debian packages
    local want=() p
    for f in "$@"; do
        while read -r p; do
            [[ -z "$p" || "$p" == \#* ]] && continue
            dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
        done <"$f"
    done
    if ((${#want[@]})); then
        echo "dev.sh: installing ${want[*]}" >&2
        local sudo=""
        [[ $(id -u) -ne 0 ]] && sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${want[@]}" >/dev/null
    fi
}

build() { # build dir, extra cmake args...; TARGETS=... builds only those
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    # shellcheck disable=SC2086 # a list of target names
    cmake --build "$dir" -j"$JOBS" ${TARGETS:+--target $TARGETS}
}

case "${1:-}" in
run)
    install_packages scripts/packages-build.txt
    # The demo needs the host, the machine and the DSP helper library, not
    # the tests and benchmarks.
    TARGETS="lumo lumo_plugin peltadsp" build build
    mkdir -p out
    build/lumo render -o out/demo.wav
    echo "dev.sh: the demo is in $ROOT/out/demo.wav"
    ;;
test)
    install_packages scripts/packages-build.txt scripts/packages-test.txt
    build build
    failed=()
    (cd build && ctest --output-on-failure -j"$JOBS") || failed+=(ctest)
    # The extra suites (sanitizers, fuzzing, live audio, LV2 ...) all run even
    # when one fails, so one report shows everything that is wrong.
    for extra in scripts/test-*.sh; do
        [[ -e "$extra" ]] || continue
        echo "dev.sh: running $extra" >&2
        bash "$extra" || failed+=("$extra")
    done
    if ((${#failed[@]})); then
        echo "dev.sh: FAILED: ${failed[*]}" >&2
        exit 1
    fi
    echo "dev.sh: all tests passed" >&2
    ;;
build)
    install_packages scripts/packages-build.txt
    build build
    ;;
*)
    echo "usage: ./dev.sh run|test|build" >&2
    exit 2
    ;;
esac
