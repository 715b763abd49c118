#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui, integration, e2e),
# then the schema readers' tests again under AddressSanitizer and UBSan.
# Test artefacts (screenshots) are kept in artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export SANDIVO_ARTIFACTS=${SANDIVO_ARTIFACTS:-$root/artifacts}
mkdir -p "$SANDIVO_ARTIFACTS"

SANDIVO_BUILD_DIR="$root/build" "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

# The schema readers take untrusted input: run their tests once more with sanitizers.
if [ -d "$root/tests/schema" ]; then
  SANDIVO_BUILD_DIR="$root/build-sanitize" "$root/scripts/build.sh" -DSANDIVO_SANITIZE=ON -DSANDIVO_BENCH=OFF
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$(nproc)" -L sanitize
fi
