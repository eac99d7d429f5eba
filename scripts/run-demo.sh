#!/usr/bin/env bash
# Sets up a fresh machine, builds the release build and starts the demo program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release --target pelmora tarlink
if [ -x "$root/build/release/demo/pelmora" ]; then
  exec "$root/build/release/demo/pelmora" "$@"
fi
echo "The demo program is not built yet; starting the headless server instead." >&2
exec "$root/build/release/tools/tarlink/tarlink" serve --verbose "$@"
