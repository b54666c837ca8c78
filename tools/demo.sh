#!/usr/bin/env bash
# The demo: packs a small product into the installer program, installs it
# unattended into a temporary system root, and shows what the installation
# changed there: the files, the registry and the action log.
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZELAN_SYSTEM_ROOT="$work/system"
export TMPDIR="$work"
zelanctl="$build/tools/zelanctl"

echo "== system root: $ZELAN_SYSTEM_ROOT"
echo "== packing tools/demo into a copy of the installer"
"$build/tools/zpack" -in="$here/demo/files" -xml="$here/demo/install.xml" \
    -exe="$build/installer/installer" -out="$work/demo-installer"

"$zelanctl" reg export > "$work/registry-before.txt"
echo "== installing it unattended: demo-installer -auto"
status=0
"$work/demo-installer" -auto || status=$?
echo "the installer exited with $status"

folder="$ZELAN_SYSTEM_ROOT/drive_c/Program Files/Zelan Demo"
echo "== files under C:\\Program Files\\Zelan Demo"
if [ -d "$folder" ]; then
    (cd "$folder" && find . -type f | sort | xargs md5sum)
    if diff -r -x install.log -x install.bak -x install.xml "$here/demo/files" "$folder"; then
        echo "every installed file is identical to its source"
    fi
else
    echo "(none)"
fi
echo "== registry changes"
"$zelanctl" reg export > "$work/registry-after.txt"
diff "$work/registry-before.txt" "$work/registry-after.txt" || true
echo "== the action log"
if [ -f "$folder/install.log" ]; then
    tr -d '\r' < "$folder/install.log"
else
    echo "(none)"
fi
exit "$status"
