#!/usr/bin/env bash
# Builds the interface into the given folder for embedding into the executable: installs the
# packages from the committed lock file when they are missing or stale, then runs the build.
# Serialised with a lock, since several build folders may build the interface at once.
set -euo pipefail
out=${1:?usage: build-embedded.sh <output folder>}
cd "$(dirname "$0")/.."
exec 9>.build-lock
flock 9
stamp=node_modules/.larkspan-lock.sha256
sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  npm ci --engine-strict --no-audit --no-fund --loglevel=error
  echo "$sum" > "$stamp"
fi
LARKSPAN_UI_OUT="$out" npm run build --silent
