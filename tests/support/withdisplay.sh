#!/bin/sh
# withdisplay.sh [--own] PROGRAM [ARGUMENTS...]
# Runs a test program that opens windows: on the display it is given, or,
# when there is none (ctest in a build folder, outside build.sh) or --own
# asks for it, on a virtual display of its own that ends with it (a test
# that presses keys or reads the screen back has it to itself, whatever
# runs beside it). Without a display and without Xvfb the test is
# skipped, saying why.
own=
if [ "${1:-}" = "--own" ]; then
    own=1
    shift
fi
if [ -n "${DISPLAY:-}" ] && { [ -z "$own" ] || ! command -v Xvfb >/dev/null 2>&1; }; then
    exec "$@"
fi
# Listing the tests opens no window.
for arg in "$@"; do
    case $arg in --gtest_list_tests) exec "$@" ;; esac
done
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "[  SKIPPED ] no display to open windows on: DISPLAY is not set and Xvfb is not installed (build.sh installs it)"
    exit 0
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelan-display-XXXXXX") || exit 1
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Only this test's programs may use the display: a cookie for any display
# number, as the server picks a free number itself and writes it to fd 3
# once it takes clients.
{ printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020'; head -c 16 /dev/urandom; } >"$dir/auth"
mkfifo "$dir/number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -auth "$dir/auth" 3>"$dir/number" 2>"$dir/log" &
server=$!
read -r number <"$dir/number"
if [ -z "$number" ]; then
    echo "no display to open windows on: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@"
status=$?
exit "$status"
