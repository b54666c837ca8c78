#!/usr/bin/env bash
# The demo: runs the built programs against a temporary system root.
set -euo pipefail
build=${1:?build folder}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export ZELAN_SYSTEM_ROOT="$root/system"
echo "demo system root: $ZELAN_SYSTEM_ROOT"
ctest --test-dir "$build" -L foundation_tests --output-on-failure
