#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, as a user would with cmake --install.
# usage: install-prefix.sh BUILD_DIR PREFIX
set -euo pipefail
build="$1" prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/corvanet/Tarlink.h include/corvanet/Version.h bin/tarlink share/man/man1/tarlink.1.gz \
         lib/systemd/system/tarlink.service etc/default/tarlink share/tarlink/tarlink-alerts.yml; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
grep -q "^ExecStart=$prefix/bin/tarlink serve" "$prefix/lib/systemd/system/tarlink.service" ||
  { echo "the unit does not start $prefix/bin/tarlink" >&2; exit 1; }
# The installed headers are the public ones alone: no inner folder of the control comes along,
# and each header compiles on its own with nothing but the installed tree and Qt.
if [ -n "$(find "$prefix/include/corvanet" -mindepth 1 -type d)" ]; then
  echo "inner folders installed: $(find "$prefix/include/corvanet" -mindepth 1 -type d | tr '\n' ' ')" >&2
  exit 1
fi
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name corvanet-widgets.pc | head -n1)")"
for header in "$prefix"/include/corvanet/*.h; do
  # shellcheck disable=SC2046
  echo "#include <corvanet/$(basename "$header")>" |
    g++ -std=c++20 -fPIC -fsyntax-only -x c++ - $(pkg-config --cflags corvanet-widgets) ||
    { echo "$(basename "$header") does not compile alone from the prefix" >&2; exit 1; }
done
# The libraries carry their major version in the name the loader looks for.
[ -n "$(find "$prefix" -name libCorvanetCore.so.1)" ] || { echo "no libCorvanetCore.so.1" >&2; exit 1; }
# A consumer on an older standard is told that Corvanet needs C++20, at the first public header.
if out=$(echo '#include <corvanet/Tarlink.h>' |
         g++ -std=c++17 -fPIC -fsyntax-only -x c++ - -I"$prefix/include" \
           $(pkg-config --cflags Qt6Core Qt6Network Qt6SerialPort | sed 's/-std=[^ ]*//g') 2>&1); then
  echo "a C++17 consumer compiles the public headers without being told C++20 is needed" >&2; exit 1
fi
grep -q 'error: #error "Corvanet needs C++20' <<<"$out" ||
  { echo "a C++17 consumer is not told that C++20 is needed:" >&2; head -n5 <<<"$out" >&2; exit 1; }
# ... and the CMake package and the pkg-config files ask for C++20 themselves.
grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_20"' "$(find "$prefix" -name CorvanetTargets.cmake)" ||
  { echo "Corvanet::Core does not require cxx_std_20" >&2; exit 1; }
for pc in corvanet-core corvanet-widgets; do
  grep -qw -- '-std=c++20' <<<"$(pkg-config --cflags "$pc")" || { echo "$pc.pc Cflags lack -std=c++20" >&2; exit 1; }
done
# Installed binaries outside the loader's search path find the Corvanet libraries relative to
# themselves.
widgets_lib=$(find "$prefix" -name libCorvanetWidgets.so.1)
readelf -d "$widgets_lib" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
  { echo "libCorvanetWidgets.so.1 has no RUNPATH \$ORIGIN" >&2; readelf -d "$widgets_lib" >&2; exit 1; }
echo "installed into $prefix"
