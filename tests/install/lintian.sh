#!/usr/bin/env bash
# Runs lintian on every Debian package built from the build tree (package-deb.sh made them) and
# fails on any error. Warnings are printed, not fatal.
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
# lintian that could not look at a package says so without a tag line.
if grep -qiE '^(internal error|fatal|error:)' <<<"$out"; then
  echo "lintian did not check the packages" >&2
  exit 1
fi
