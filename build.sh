#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the demo or the tests.
#   ./build.sh demo   install what is needed, build, run the demo
#   ./build.sh test   install what is needed, build, pass the tests (also
#                     under AddressSanitizer and UndefinedBehaviorSanitizer,
#                     and the thread manager's under ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
mode=${1:-test}

packages=(build-essential cmake ninja-build pkg-config ccache
          libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libpng-dev libjpeg62-turbo-dev libwxgtk3.2-dev
          libexpat1-dev libxml2-utils libxml2-dev xvfb xauth python3
          iso-codes xkb-data shared-mime-info fontconfig-config
          libc-bin desktop-file-utils unicode-data libssl-dev
          libpython3.11-testsuite samba-common php8.2-common)

install_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update </dev/null
    $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {
    local dir=$1; shift
    cmake -S "$top" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
}

# The thread manager's tests, once more under ThreadSanitizer; only their
# program is built there, to keep the time down.
run_thread_tests_under_tsan() {
    local dir="$top/build-tsan"
    cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELAN_TSAN=ON -DZELAN_BENCH=OFF
    cmake --build "$dir" -j "$jobs" --target utils_tests
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$dir/tests/utils_tests" \
        --gtest_filter='ThreadManager*:CriticalSection*:Sequence*'
}

run_tests() {
    local dir=$1
    # Graphical tests need a display; Xvfb gives them one.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

case "$mode" in
    test)
        install_packages
        configure_and_build "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        run_tests "$top/build"
        configure_and_build "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZELAN_SANITIZE=ON -DZELAN_BENCH=OFF
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests "$top/build-asan"
        run_thread_tests_under_tsan
        ;;
    demo)
        install_packages
        configure_and_build "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "$top/tools/demo.sh" "$top/build"
        ;;
    *)
        echo "usage: $0 [test|demo]" >&2
        exit 2
        ;;
esac
