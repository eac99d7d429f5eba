#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, as a user would with cmake --install.
# usage: install-prefix.sh BUILD_DIR PREFIX
set -euo pipefail
build="$1" prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/corvanet/Tarlink.h include/corvanet/Version.h bin/tarlink share/man/man1/tarlink.1 \
         lib/systemd/system/tarlink.service etc/default/tarlink; do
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
echo "installed into $prefix"
