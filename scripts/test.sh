#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, gui, integration, e2e),
# then the schema readers' tests again under AddressSanitizer and UBSan, the PKCS#11 module's
# tests under ThreadSanitizer, and the fuzz targets' corpora once under ASan and UBSan.
# Test artefacts (screenshots) are kept in artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
export SANDIVO_ARTIFACTS=${SANDIVO_ARTIFACTS:-$root/artifacts}
mkdir -p "$SANDIVO_ARTIFACTS"

SANDIVO_BUILD_DIR="$root/build" "$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"

# The schema readers take untrusted input: run their tests once more with sanitizers. Only the
# folders they need are configured and only their test program is built.
if [ -d "$root/tests/schema" ]; then
  cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSANDIVO_SANITIZE=ON -DSANDIVO_BENCH=OFF \
    -DSANDIVO_FOLDERS="platform/win32;app/common;service/schema"
  cmake --build "$root/build-sanitize" -j "$(nproc)" --target schema_tests
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$(nproc)" -L sanitize
fi

# The PKCS#11 module is called from many threads at once and from exit handlers: its tests run
# once more under ThreadSanitizer, which stops a test at the first race it sees. Only the module's
# folders are configured and only its two test programs built.
if [ -d "$root/tests/pkcs11" ]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSANDIVO_TSAN=ON -DSANDIVO_BENCH=OFF -DSANDIVO_FOLDERS="platform/win32;app/common;pkcs11"
  cmake --build "$root/build-tsan" -j "$(nproc)" --target pkcs11_log_tests pkcs11_module_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$(nproc)" -L tsan
fi

# The fuzz targets' seed corpora and kept crash inputs, replayed once under ASan and UBSan
# (clang and libFuzzer; fuzz/run.sh fuzzes for longer). Only what the targets link is built.
if [ -d "$root/fuzz" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSANDIVO_FUZZ=ON -DSANDIVO_TESTS=OFF -DSANDIVO_BENCH=OFF \
    -DSANDIVO_FOLDERS="platform/win32;platform/crypto;platform/mfc;app/common;service/schema;service;pkcs11"
  cmake --build "$root/build-fuzz" -j "$(nproc)" --target fuzz_targets
  ctest --test-dir "$root/build-fuzz" --output-on-failure -j "$(nproc)" -L fuzz
fi
