#!/usr/bin/env bash
# The PKCS#11 demo as a user meets it: scripts/pkcs11-demo.sh, run against this build, must
# run exactly the commands that README.md shows, list the token it made through our module,
# make a signature that openssl verifies, and leave no folder behind.
set -euo pipefail
src=${SANDIVO_SOURCE_DIR:?}
tmp=${SANDIVO_TEST_TMP:?}
fail() { echo "FAIL: $*" >&2; exit 1; }

# The demo's throw-away folder goes below a TMPDIR of the test's own, to be seen gone at the end.
mkdir -p "$tmp/tmpdir"
out=$tmp/demo.out
status=0
TMPDIR=$tmp/tmpdir SANDIVO_BUILD_DIR=${SANDIVO_BINARY_DIR:?} \
  bash "$src/scripts/pkcs11-demo.sh" --no-build >"$out" 2>&1 || status=$?
cat "$out"
[ "$status" -eq 0 ] || fail "the demo ended with status $status"

# What one printed command wrote, up to the next printed command.
output_of() {
  awk -v c="\$ $1" '$0 == c { on = 1; next } /^\$ / { on = 0 } on' "$out"
}

slots=$(output_of 'pkcs11-tool --module "$module" -L')
grep -Eq '^  token label +: demo$' <<<"$slots" || fail "the slot list does not show the token 'demo'"
grep -Eq '^  token manufacturer +: SoftHSM project$' <<<"$slots" \
  || fail "the slot list does not show SoftHSM2's token"
verified=$(output_of 'openssl dgst -sha256 -verify key.der -keyform DER -signature data.sig data.txt')
[ "$verified" = "Verified OK" ] || fail "openssl did not verify the signature: '$verified'"
[ -z "$(ls -A "$tmp/tmpdir")" ] || fail "the demo left $(ls -A "$tmp/tmpdir") behind"

# README.md must hold the commands the demo ran, as one indented block of its own: blank lines
# around it and nothing else in it.
block=$'\n'
while IFS= read -r line; do block+="    ${line#\$ }"$'\n'; done < <(grep '^\$ ' "$out")
readme=$(cat "$src/README.md")$'\n'
[[ $readme == *$'\n'"$block"$'\n'* ]] \
  || fail "README.md does not show the demo's commands as one block; they are:"$'\n'"$block"
echo "PASS"
