#!/usr/bin/env bash
# Two installs of one build tree at the same time, into two prefixes: each gets a systemd unit
# that starts its own tarlink, and installing writes nothing into the build tree's install rules'
# folders (only CMake's install_manifest*.txt at the top).
# usage: install-concurrent.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work" && mkdir -p "$work"
touch "$work/before"
sleep 1   # file times of the installs' writes fall after the mark
for i in 1 2 3 4; do
  cmake --install "$build" --prefix "$work/prefix$i" >"$work/install$i.log" 2>&1 &
done
wait
for i in 1 2 3 4; do
  unit="$work/prefix$i/lib/systemd/system/tarlink.service"
  grep -qx "ExecStart=$work/prefix$i/bin/tarlink serve \$TARLINK_OPTIONS" "$unit" ||
    { echo "prefix$i's unit does not start prefix$i's tarlink:" >&2; grep ExecStart "$unit" >&2; exit 1; }
done
written=$(find "$build" -newer "$work/before" -type f \
  \( -path "$build/packaging/*" -o -path "$build/designer/*" -o -path "$build/control/*" -o -path "$build/lib/*" \
     -o -path "$build/tools/*" -o -path "$build/plugins/*" \) -print)
[ -z "$written" ] || { echo "installing wrote into the build tree: $written" >&2; exit 1; }
echo "four installs at once, each with its own unit"
