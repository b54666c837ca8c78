#!/usr/bin/env bash
# The demo: packs a small package into the installer program, checks and
# lists what it carries, and shows the simulated machine's state, all in a
# temporary system root.
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZELAN_SYSTEM_ROOT="$work/system"
export TMPDIR="$work"

echo "== system root: $ZELAN_SYSTEM_ROOT"
echo "== packing tools/demo into a copy of the installer"
"$build/tools/zpack" -in="$here/demo/files" -xml="$here/demo/install.xml" \
    -exe="$build/installer/installer" -out="$work/demo-installer"
echo "== the packed installer's options"
"$work/demo-installer" -help
echo "== the packed installer's payload, found through its offset slot"
"$build/tools/paydump" -bin="$work/demo-installer" -extract="$work/extracted"
# Files are extracted by alias: the path without its separators.
cmp "$here/demo/files/readme.txt" "$work/extracted/readme.txt"
cmp "$here/demo/files/docs/guide.txt" "$work/extracted/docsguide.txt"
echo "extracted files are identical to their sources"
echo "== the simulated machine's system environment"
"$build/tools/zelanctl" env list
