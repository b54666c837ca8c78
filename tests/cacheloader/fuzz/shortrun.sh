#!/usr/bin/env bash
# A short, repeatable run of the cache file fuzz target: seeded with the
# tests' frames, the files that declare more than they hold, grids coded at
# 255 passes of differences and the inputs kept in seeds/, a fixed number
# of inputs from a fixed seed. A finding fails the run and leaves the input
# that caused it in the current folder.
#   shortrun.sh FUZZER SOURCE-DIR [RUNS]
set -euo pipefail
fuzzer=$1
source=$2
runs=${3:-20000}
corpus=$(mktemp -d "${TMPDIR:-/tmp}/quvloader-corpus-XXXXXX")
trap 'rm -rf "$corpus"' EXIT
python3 "$source/tests/cacheloader/quvfixtures.py" "$corpus" >/dev/null
python3 "$source/tests/cacheloader/quvoversized.py" "$corpus" >/dev/null
# The same, declaring sizes the target lets the library ask for.
python3 "$source/tests/cacheloader/quvoversized.py" "$corpus" 32 >/dev/null
# Grids at 255 passes of differences in a few bytes, of a size whose
# decode stays a small part of the run, and the same voxels in a column of
# one voxel's width, along which every pass goes.
python3 "$source/tests/cacheloader/quvhighorder.py" "$corpus" 256 256 4 >/dev/null
python3 "$source/tests/cacheloader/quvhighorder.py" "$corpus" 1 1 262144 column_ >/dev/null
# Inputs it found slow or faulty once.
cp "$source"/tests/cacheloader/fuzz/seeds/*.quv "$corpus"/
rm -f "$corpus"/*.dump
"$fuzzer" -runs="$runs" -seed=1 -max_len=4096 -rss_limit_mb=2560 -timeout=60 -print_final_stats=1 "$corpus"
