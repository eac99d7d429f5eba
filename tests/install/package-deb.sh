#!/usr/bin/env bash
# Builds the Debian packages from the build tree, unpacks them into a fresh root (dpkg -x) and
# runs the packaged tarlink from there.
# usage: package-deb.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/root"
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log")
for name in libcorvanet1 libcorvanet-dev tarlink; do
  deb=$(ls "$work"/packages/${name}_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || { echo "no package $name:" >&2; ls "$work/packages" >&2; exit 1; }
  [ "$(dpkg-deb --field "$deb" Package)" = "$name" ] || { echo "$deb is not $name" >&2; exit 1; }
  dpkg -x "$deb" "$work/root"
done
root="$work/root"
for f in usr/bin/tarlink usr/share/man/man1/tarlink.1 usr/lib/systemd/system/tarlink.service \
         etc/default/tarlink usr/include/corvanet/Tarlink.h; do
  [ -e "$root/$f" ] || { echo "missing from the packages: /$f" >&2; exit 1; }
done
ls "$root"/usr/lib/*/libCorvanetCore.so.1 >/dev/null
grep -q '^ExecStart=/usr/bin/tarlink serve' "$root/usr/lib/systemd/system/tarlink.service" ||
  { echo "the unit does not start /usr/bin/tarlink" >&2; exit 1; }
mkdir -p "$work/control" && dpkg-deb --control "$work"/packages/tarlink_*.deb "$work/control"
grep -qx "/etc/default/tarlink" "$work/control/conffiles" || { echo "/etc/default/tarlink is no conffile" >&2; exit 1; }
version=$("$root/usr/bin/tarlink" --version)
echo "$version"
grep -q "^tarlink 1\.0" <<<"$version"
