#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the user's display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
SANDIVO_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DSANDIVO_TESTS=OFF -DSANDIVO_BENCH=OFF >/dev/null
exec "$root/build/app/sandivo" "$@"
