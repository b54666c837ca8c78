#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the demo or the tests.
#   ./build.sh demo   install what is needed, build what the demo runs, run it
#   ./build.sh test   install what is needed, then
#                     1. build everything (benchmarks compiled, not run) and
#                        pass every test,
#                     2. build again with clang under AddressSanitizer and
#                        UndefinedBehaviorSanitizer, each batched test file
#                        also checked alone (as a plain build compiles it),
#                        and pass every test (the sweeps that run a program
#                        over and over take a few of their points there),
#                     3. build the test programs of threaded code under
#                        ThreadSanitizer and pass their threading tests,
#                     4. build the cache file reader's libFuzzer target with
#                        clang and pass a short run of it.
#                     Each build after the first runs while the tests of the
#                     one before run.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
mode=${1:-test}

# The tests that run once more under ThreadSanitizer: a test file and the
# GoogleTest filter of its threading tests. Only these files are built there.
# Threaded code adds one line here.
tsan_tests=(
    "tests/platform/threads_test.cpp             Threads*"
    "tests/utils/threadmanager_test.cpp          ThreadManager*:CriticalSection*:Sequence*"
    "tests/installer/engine/cabinet_test.cpp     Cabinet.*"
    "tests/installer/engine/payload_test.cpp     Payload.LoadsFromTheFile*:Payload.ProgressIsReported*:Payload.ManyAliases*"
    "tests/platform/files_test.cpp               Files.ReadingAtAnOffsetFromSeveralThreads"
    "tests/installer/engine/installfiles_test.cpp   InstallFiles.*"
    "tests/installer/engine/dialogwalk_test.cpp     Walk.ACancelRequest*"
    "tests/cacheloader/foundation/dvnparallel_test.cpp          DvnParallel*"
    "tests/cacheloader/foundation/loaderthreadmanager_test.cpp  ThreadManagerForm*"
    "tests/cacheloader/foundation/dvnarray_test.cpp             DvnLog.LinesFromManyThreads*"
    "tests/cacheloader/quvhost_test.cpp                         *"
    "tests/cacheloader/host/frames_test.cpp                     HostFrames.ManyThreads*"
    "tests/cacheloader/foundation/dvnkdtree_test.cpp            DvnKDTreeBuild.Parallel*"
    "tests/cacheloader/foundation/dvnkdtreequery_test.cpp       DvnKDTreeQuery.QueriesRunOnSeveralThreadsAtOnce"
    "tests/cacheloader/cache/sgcompressor_test.cpp              SGCompressorTest.Zones*"
    "tests/cacheloader/cache/particledecoding_test.cpp          PRTINTest.*:MTComputeParticlesBboxTest.*"
    "tests/cacheloader/cache/frame_test.cpp                     Frame.EightThreads*"
    "tests/cacheloader/cache/liquidchannel_test.cpp             LiquidChannelThreads.*"
    "tests/cacheloader/cache/detailfilter_test.cpp              DetailFilterThreads.*"
    "tests/cacheloader/cache/gridinterpolation_test.cpp         GridInterpolationThreads.*"
    "tests/cacheloader/cache/frameblend_test.cpp                FrameBlendThreads.*"
    "tests/cacheloader/cache/modules_test.cpp                   Modules.SetUpFromSeveralThreads*"
    "tests/cacheloader/cache/sequenceloader_test.cpp            SequenceLoaderThreads.*"
)

# What the programs and the demo need: the compilers, zlib, the image
# libraries and wxWidgets, and Python for the demo's cache frame.
demo_packages=(build-essential cmake ninja-build pkg-config ccache
               zlib1g-dev libpng-dev libjpeg62-turbo-dev libwxgtk3.2-dev python3)
# What the tests and benchmarks add: GoogleTest and Google Benchmark, a
# virtual display and XTest for the window tests, OpenVDB and its tools for
# the cache loader's module tests, clang for the libFuzzer run, and packages
# whose files serve as real-world test data only (the ini, XML and text
# files of samba-common, php8.2-common, iso-codes, xkb-data, ...; the tests
# read them, nothing runs them).
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev
               libexpat1-dev libxml2-utils libxml2-dev xvfb xauth
               iso-codes xkb-data shared-mime-info fontconfig-config
               libc-bin desktop-file-utils unicode-data libssl-dev util-linux bsdutils
               libpython3.11-testsuite samba-common php8.2-common libnanoflann-dev
               tmux libopenvdb-dev libtbb-dev libimath-dev libxtst-dev libopenvdb-tools
               python3-openvdb python3-numpy libboost-dev clang libclang-rt-14-dev)

# install_packages PACKAGE...: those not installed yet
install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update </dev/null
    $sudo apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
}

# The processors the builds use and the test stages count from: every one
# this script may use, or as many as ZELAN_JOBS says.
jobs=${ZELAN_JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$jobs" in
    # A leading 0 would be read as octal in arithmetic, and 00 as no limit;
    # a long number wraps round in arithmetic and is no count ninja takes.
    "" | *[!0-9]* | 0* | ?????*)
        echo "build.sh: ZELAN_JOBS must be a number of processors from 1 to 9999, not \"${ZELAN_JOBS-}\"" >&2
        exit 2
        ;;
esac

# Minutes and seconds since the script started, before each step.
step() { printf '== [%02d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

# configure DIR CMAKE-OPTIONS...
configure() {
    local dir=$1; shift
    # The test programs parse GoogleTest's header once each, not once per
    # file, and their files are compiled eight at a time; ccache still
    # reuses such objects with this sloppiness.
    cmake -S "$top" -B "$dir" -G Ninja -DZELAN_TEST_PCH=ON -DZELAN_TEST_UNITY=ON "$@" >/dev/null
}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros

# Line tables are all that reports and backtraces need; full debug
# information makes optimised objects take a third longer to build.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The test programs' own code (test bodies, most of the compiling) is built
# for debugging rather than speed; the code under test keeps -O2.
test_code=(-DZELAN_TEST_OPTIMIZATION=-Og)
# Under the sanitizers the code under test runs at -O1, which halves the time
# of the tests that run it, while the test programs' own code stays at -O0:
# instrumented and optimised, it takes three times as long to compile.
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
           -DZELAN_TEST_OPTIMIZATION=-O0)

# build DIR [TARGET...]
build() {
    local dir=$1; shift
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# The test stages mostly wait for the programs they start, which leaves the
# processors to the next build: it runs meanwhile, its output kept in a log
# and shown when it ends.
#   in_background LOG COMMAND...      starts it
#   background_done LOG WHAT          waits, shows the log, stops on failure
in_background() {
    local log=$1; shift
    # A job of its own (a process group), so that it can be stopped whole.
    set -m
    ( "$@" ) >"$log" 2>&1 &
    background=$!
    set +m
}
background_done() {
    local log=$1 what=$2 status=0
    wait "$background" || status=$?
    background=
    cat "$log"
    if [ "$status" -ne 0 ]; then
        echo "build.sh: the $what failed (its output is above)" >&2
        exit "$status"
    fi
    step "$what done"
}
background=
# A failing step stops the build running beside it too.
trap '[ -n "$background" ] && kill -- "-$background" 2>/dev/null' EXIT

# The processors of this script that other work leaves free: their idle
# time over a second, in whole processors.
free_cores() {
    local allowed
    allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status 2>/dev/null || true)
    { cat /proc/stat; sleep 1; cat /proc/stat; } 2>/dev/null | awk -v allowed="$allowed" '
        BEGIN {
            n = split(allowed, parts, ",")
            for (i = 1; i <= n; i++)
                if (split(parts[i], range, "-") == 2)
                    for (c = range[1]; c <= range[2]; c++) mine["cpu" c] = 1
                else
                    mine["cpu" parts[i]] = 1
        }
        $1 ~ /^cpu[0-9]/ && (n == 0 || $1 in mine) {
            total = 0
            for (i = 2; i <= 9 && i <= NF; i++) total += $i
            if ($1 in before) { spent += total - before[$1]; idle += $5 + $6 - idleBefore[$1] }
            else { before[$1] = total; idleBefore[$1] = $5 + $6; cpus++ }
        }
        END { print (spent > 0 ? int(cpus * idle / spent + 0.5) : 0) }'
}

# How many tests run at once: one per processor, and as many more as other
# work leaves free (many tests mostly wait for the programs they start).
# Taken before a stage starts the next build beside it. The tests that start
# programs again and again or move large files count as several
# (tests/CMakeLists.txt), so that only a few of them run at once.
tests_at_once() {
    local free
    free=$(free_cores 2>/dev/null) || free=0
    case "$free" in "" | *[!0-9]*) free=0 ;; esac
    [ "$free" -gt "$jobs" ] && free=$jobs
    echo $((jobs + free))
}

# run_tests DIR AT-ONCE
run_tests() {
    local dir=$1 at_once=$2
    # Graphical tests need a display; Xvfb gives them one.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        ctest --test-dir "$dir" --output-on-failure -j "$at_once" --timeout 600
}

# The test program that holds a test file: tests/a/b/x_test.cpp is in a_b_tests.
program_of() {
    local folder
    folder=$(dirname "${1#tests/}")
    echo "${folder//\//_}_tests"
}

build_tsan() {
    local dir="$top/build-tsan"
    local files=() programs=() file filter
    for entry in "${tsan_tests[@]}"; do
        read -r file filter <<<"$entry"
        files+=("$file")
        programs+=("$(program_of "$file")")
    done
    # -O1 is what ThreadSanitizer asks for at least, and compiles faster than
    # -O2 for the few tests that run there.
    configure "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" "${test_code[@]}" -DZELAN_TSAN=ON \
        -DZELAN_BENCH=OFF "-DZELAN_TSAN_TESTS=$(IFS=';'; echo "${files[*]}")"
    build "$dir" $(printf '%s\n' "${programs[@]}" | sort -u)
}

run_thread_tests_under_tsan() {
    local dir="$top/build-tsan" file filter pattern patterns listed program
    # A pattern that no test matches would run nothing and pass, as a test
    # renamed would quietly leave this run: each must match one at least.
    for entry in "${tsan_tests[@]}"; do
        read -r file filter <<<"$entry"
        program=$(program_of "$file")
        IFS=: read -ra patterns <<<"$filter"
        for pattern in "${patterns[@]}"; do
            listed=$("$dir/tests/$program" --gtest_list_tests --gtest_filter="$pattern")
            if ! grep -q '^  ' <<<"$listed"; then
                echo "build.sh: tsan_tests names \"$pattern\" for $file, and no test of $program matches it" >&2
                exit 1
            fi
        done
    done
    for entry in "${tsan_tests[@]}"; do
        read -r file filter <<<"$entry"
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$dir/tests/$(program_of "$file")" --gtest_filter="$filter" --gtest_brief=1
    done
}

# The cache file reader's libFuzzer target, built with clang (only it), and a
# short run of a fixed number of inputs seeded with the tests' frames.
build_fuzz() {
    command -v clang++ >/dev/null 2>&1 || return 0
    local dir="$top/build-fuzz"
    configure "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${line_tables[@]}" -DZELAN_FUZZ=ON -DZELAN_BENCH=OFF
    build "$dir" quvloader_fuzz
}

run_fuzz_short() {
    if ! command -v clang++ >/dev/null 2>&1; then
        echo "build.sh: clang++ is not installed: the libFuzzer run is skipped" >&2
        return 0
    fi
    ctest --test-dir "$top/build-fuzz" -R '^quvloader_fuzz_short$' --output-on-failure --timeout 600
}

# clang builds the instrumented code in half the time g++ takes, and its
# instrumented programs start faster; the normal build stays g++'s.
# The batches hide an include that a file lacks; this build also compiles
# each test file alone, for its syntax only.
build_asan() {
    configure "$top/build-asan" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${sanitized[@]}" \
        -DZELAN_SANITIZE=ON -DZELAN_BENCH=OFF -DZELAN_TEST_ALONE=ON
    build "$top/build-asan"
}

build_tsan_and_fuzz() {
    build_tsan
    build_fuzz
}

# The three builds and the compiler cache take about 10 GB; a full disk shows
# up only as a compiler failing half-way, so say so first.
check_disk() {
    local free_kb
    free_kb=$(df -Pk "$top" | awk 'NR == 2 { print $4 }')
    if [ -n "$free_kb" ] && [ "$free_kb" -lt $((10 * 1024 * 1024)) ]; then
        echo "build.sh: warning: only $((free_kb / 1024)) MB free on the disk of $top; the builds need about 10 GB" >&2
    fi
}

case "$mode" in
    test)
        step "packages"
        check_disk
        install_packages "${demo_packages[@]}" "${test_packages[@]}"
        step "normal build"
        configure "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" "${test_code[@]}"
        build "$top/build"
        at_once=$(tests_at_once)
        step "normal build: every test, $at_once at once (meanwhile the AddressSanitizer and UndefinedBehaviorSanitizer build)"
        in_background "$top/build-asan.log" build_asan
        run_tests "$top/build" "$at_once"
        step "normal build: every test passed"
        background_done "$top/build-asan.log" "AddressSanitizer and UndefinedBehaviorSanitizer build"
        at_once=$(tests_at_once)
        step "AddressSanitizer and UndefinedBehaviorSanitizer: every test, $at_once at once (meanwhile the ThreadSanitizer and libFuzzer builds)"
        in_background "$top/build-tsan.log" build_tsan_and_fuzz
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests "$top/build-asan" "$at_once"
        step "AddressSanitizer and UndefinedBehaviorSanitizer: every test passed"
        background_done "$top/build-tsan.log" "ThreadSanitizer and libFuzzer builds"
        step "ThreadSanitizer: threading tests"
        run_thread_tests_under_tsan
        step "libFuzzer: a short run of the cache file reader"
        run_fuzz_short
        step "all tests passed"
        ;;
    demo)
        install_packages "${demo_packages[@]}"
        configure "$top/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" \
            -DZELAN_TESTS=OFF -DZELAN_BENCH=OFF
        build "$top/build-demo" installer zpack paydump zelanctl quvinfo
        "$top/tools/demo.sh" "$top/build-demo"
        ;;
    *)
        echo "usage: $0 [test|demo]" >&2
        exit 2
        ;;
esac
