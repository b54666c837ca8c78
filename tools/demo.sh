#!/usr/bin/env bash
# The demo: packs a small product into the installer program, installs it
# unattended into a temporary system root, shows what the installation
# changed there (files, registry, action log), uninstalls it with the same
# program and shows that the root is as it was before. Then it writes a demo
# cache frame and reads it through quvloader with quvinfo.
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZELAN_SYSTEM_ROOT="$work/system"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
zelanctl="$build/tools/zelanctl"

# The machine's state: every file of the root with its digest, every folder,
# the registry, the system environment and the firewall; not the installer's
# own locks and notes.
snapshot() {
    (cd "$ZELAN_SYSTEM_ROOT" && find . \( -path ./locks -o -path ./notes \) -prune -o -type d -print | sort &&
        find . \( -path ./locks -o -path ./notes \) -prune -o -type f -print0 | sort -z | xargs -0 md5sum)
    "$zelanctl" reg export
    "$zelanctl" env list
    "$zelanctl" firewall list
}

echo "== system root: $ZELAN_SYSTEM_ROOT"
echo "== packing tools/demo into a copy of the installer"
"$build/tools/zpack" -in="$here/demo/files" -xml="$here/demo/install.xml" \
    -exe="$build/installer/installer" -out="$work/demo-installer"

# A new machine: its registry, and the folders every machine has.
"$zelanctl" env list > /dev/null
snapshot > "$work/before.txt"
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
[ "$status" -eq 0 ] || exit "$status"

echo "== uninstalling it: demo-installer -uninstall=... -uninstallApp=\"Zelan Demo\" -gui=0 -auto"
"$work/demo-installer" -uninstall="C:\\Program Files\\Zelan Demo\\install.log" \
    -uninstallApp="Zelan Demo" -gui=0 -auto || status=$?
# The first stage hands over to a copy of the program in the temporary
# folder, which removes itself when it is done.
for _ in $(seq 600); do
    compgen -G "$TMPDIR/orvouninst_*" > /dev/null || break
    sleep 0.1
done
if compgen -G "$TMPDIR/orvouninst_*" > /dev/null; then
    echo "the uninstaller did not finish within a minute"
    exit 1
fi
echo "the uninstaller exited with $status"

echo "== what differs from the root before the installation"
snapshot > "$work/after.txt"
echo "(the deferred clean-up log stays by design: it lists what a later clean-up removes)"
if diff "$work/before.txt" "$work/after.txt"; then
    echo "(nothing: the root is as it was before)"
fi
[ "$status" -eq 0 ] || exit "$status"

echo "== writing a demo cache frame and reading it through quvloader: quvinfo demo.quv"
python3 "$here/demo/demoframe.py" "$work/demo.quv"
"$build/tools/quvinfo" "$work/demo.quv"
