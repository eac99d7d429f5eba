#!/usr/bin/env bash
# Builds the Debian packages from the build tree, unpacks them into a fresh root (dpkg -x) and
# runs the packaged tarlink from there. The packages stay in WORK_DIR/packages for lintian.
# usage: package-deb.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/root"
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log")
fail() { echo "$*" >&2; exit 1; }
deb_of() { ls "$work"/packages/"$1"_*.deb 2>/dev/null | head -n1; }
for name in libcorvanetcore1 libcorvanetwidgets1 libcorvanet-dev tarlink; do
  deb=$(deb_of "$name")
  [ -n "$deb" ] || { echo "no package $name:" >&2; ls "$work/packages" >&2; exit 1; }
  [ "$(dpkg-deb --field "$deb" Package)" = "$name" ] || fail "$deb is not $name"
  dpkg -x "$deb" "$work/root"
  # Each package has its copyright file and changelog.
  for doc in copyright changelog.gz; do
    [ -f "$work/root/usr/share/doc/$name/$doc" ] || fail "$name has no /usr/share/doc/$name/$doc"
  done
done
root="$work/root"
for f in usr/bin/tarlink usr/share/man/man1/tarlink.1.gz usr/lib/systemd/system/tarlink.service \
         etc/default/tarlink usr/include/corvanet/Tarlink.h usr/share/tarlink/tarlink-alerts.yml; do
  [ -e "$root/$f" ] || fail "missing from the packages: /$f"
done
ls "$root"/usr/lib/*/libCorvanetCore.so.1 "$root"/usr/lib/*/libCorvanetWidgets.so.1 >/dev/null
grep -q '^ExecStart=/usr/bin/tarlink serve' "$root/usr/lib/systemd/system/tarlink.service" ||
  fail "the unit does not start /usr/bin/tarlink"
mkdir -p "$work/control" && dpkg-deb --control "$(deb_of tarlink)" "$work/control"
grep -qx "/etc/default/tarlink" "$work/control/conffiles" || fail "/etc/default/tarlink is no conffile"

# Each package has a summary of its own, and an extended description that dpkg fills as text:
# every line of it starts with exactly one space (two would show it as a verbatim line).
summaries=""
for name in libcorvanetcore1 libcorvanetwidgets1 libcorvanet-dev tarlink; do
  description=$(dpkg-deb --field "$(deb_of "$name")" Description)
  summary=$(head -n1 <<<"$description")
  echo "$name: $summary"
  [ "$(tail -n +2 <<<"$description" | wc -l)" -ge 1 ] || fail "$name has no extended description"
  ! tail -n +2 <<<"$description" | grep -qv '^ [^ ]' || fail "$name: extended description lines not as text:
$description"
  summaries+="$summary"$'\n'
done
[ "$(sort -u <<<"$summaries" | grep -c .)" = 4 ] || fail "the packages share a summary:
$summaries"

# The split: a headless application's library pulls in no Qt Widgets; each library package names
# its library in shlibs and runs ldconfig once, through dpkg's trigger: no maintainer script of
# its own runs it again.
core_depends=$(dpkg-deb --field "$(deb_of libcorvanetcore1)" Depends)
echo "libcorvanetcore1 Depends: $core_depends"
grep -q 'libc6' <<<"$core_depends" || fail "libcorvanetcore1 does not depend on libc6"
grep -q 'libqt6serialport6' <<<"$core_depends" || fail "libcorvanetcore1 does not depend on Qt SerialPort"
! grep -qi 'widgets' <<<"$core_depends" || fail "libcorvanetcore1 pulls in Qt Widgets"
widgets_depends=$(dpkg-deb --field "$(deb_of libcorvanetwidgets1)" Depends)
grep -q 'libcorvanetcore1 (= ' <<<"$widgets_depends" || fail "libcorvanetwidgets1 does not depend on libcorvanetcore1"
grep -q 'libqt6widgets6' <<<"$widgets_depends" || fail "libcorvanetwidgets1 does not depend on Qt Widgets"
for pair in libcorvanetcore1=libCorvanetCore libcorvanetwidgets1=libCorvanetWidgets; do
  name=${pair%=*} lib=${pair#*=}
  mkdir -p "$work/control-$name" && dpkg-deb --control "$(deb_of "$name")" "$work/control-$name"
  grep -qx "$lib 1 $name (>= [0-9.]*)" "$work/control-$name/shlibs" || fail "$name: shlibs does not name $lib 1"
  grep -qx "activate-noawait ldconfig" "$work/control-$name/triggers" || fail "$name does not trigger ldconfig"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$work/control-$name/$script" ] || fail "$name has a $script:
$(cat "$work/control-$name/$script")"
  done
done

version=$("$root/usr/bin/tarlink" --version)
echo "$version"
grep -q "^tarlink 1\.0" <<<"$version"
