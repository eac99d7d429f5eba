#!/usr/bin/env bash
# Runs lintian on every Debian package built from the build tree (package-deb.sh made them) and
# fails on any error, and on the warnings below, which were mended and must not come back. Other
# warnings are printed, not fatal.
# usage: lintian.sh PACKAGE_DIR
set -euo pipefail
packages="$1"
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
shopt -s nullglob
debs=("$packages"/*.deb "$packages"/*.ddeb)
[ ${#debs[@]} -ge 4 ] || { echo "too few packages in $packages: ${debs[*]}" >&2; exit 1; }
# lintian exits non-zero on errors (and by default on warnings too): the tags decide here.
set +e
out=$(lintian --no-cfg --tag-display-limit 0 "${debs[@]}" 2>&1)
set -e
echo "$out"
if grep -q '^E: ' <<<"$out"; then
  echo "lintian reports errors" >&2
  exit 1
fi
# Mended warnings:
#   package-name-doesnt-match-sonames      a library package is named after its soname
#                                          (libCorvanetCore.so.1 -> libcorvanetcore1)
#   maintscript-calls-ldconfig             ldconfig runs through dpkg's trigger alone, once
#   description-starts-with-leading-spaces each package's summary and extended description are
#   possible-unindented-list-in-extended-description  its own, filled as text
mended='package-name-doesnt-match-sonames|maintscript-calls-ldconfig|description-starts-with-leading-spaces|possible-unindented-list-in-extended-description'
if grep -E "^W: [^ ]+: ($mended)( |$)" <<<"$out"; then
  echo "lintian reports again a warning that was mended" >&2
  exit 1
fi
# lintian that could not look at a package says so without a tag line.
if grep -qiE '^(internal error|fatal|error:)' <<<"$out"; then
  echo "lintian did not check the packages" >&2
  exit 1
fi
