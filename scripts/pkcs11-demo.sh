#!/usr/bin/env bash
# Shows the PKCS#11 module at work with SoftHSM2 as the smart-card middleware behind it:
# installs what is missing, builds the module, then runs the commands that README.md gives in
# "Smart-card mode and the PKCS#11 module", printing each as you would type it. They put
# SoftHSM2's module where ours forwards to in a throw-away prefix, make a token there, generate
# a key pair, list the slots and sign a file, all through our module, and verify the signature
# with openssl. The throw-away folder is removed at the end, also when a step fails (after its
# error log is shown).
#
#   --no-build  use the module already in the build folder, installing and building nothing
#               (the tests run the demo so, after their own build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${SANDIVO_BUILD_DIR:-$root/build}")  # absolute: the commands run from $root

no_build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) no_build=1 ;;
    -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "pkcs11-demo: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$no_build" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${SANDIVO_JOBS:-$(nproc)}" --target sandivo_pkcs11
fi

# The README's commands, word for word (tests/pkcs11/demo_test.sh holds the two equal). They
# run from the clone's folder and find the module through SANDIVO_BUILD_DIR, as a user's would.
commands=(
  'module=${SANDIVO_BUILD_DIR:-$PWD/build}/pkcs11/libsandivo_pkcs11.so'
  'demo=$(mktemp -d)'
  'cd "$demo"'
  'export SANDIVO_PREFIX=$PWD/prefix'
  'mkdir -p "prefix/drive_c/Program Files/Personal/bin" tokens log'
  'ln -s /usr/lib/softhsm/libsofthsm2.so "prefix/drive_c/Program Files/Personal/bin/Personal.DLL"'
  'echo "directories.tokendir = $PWD/tokens" > softhsm2.conf'
  'export SOFTHSM2_CONF=$PWD/softhsm2.conf'
  'pkcs11-tool --module "$module" --init-token --init-pin --label demo --so-pin 87654321 --pin 123456'
  'pkcs11-tool --module "$module" --token-label demo --login --pin 123456 --keypairgen --key-type rsa:2048 --id 01 --label demo-key'
  'pkcs11-tool --module "$module" -L'
  'echo "signed on the token" > data.txt'
  'pkcs11-tool --module "$module" --token-label demo --login --pin 123456 --sign --mechanism SHA256-RSA-PKCS --id 01 --input-file data.txt --output-file data.sig'
  'pkcs11-tool --module "$module" --token-label demo --read-object --type pubkey --id 01 --output-file key.der'
  'openssl dgst -sha256 -verify key.der -keyform DER -signature data.sig data.txt'
  'cd - >/dev/null && rm -rf "$demo" && unset SANDIVO_PREFIX SOFTHSM2_CONF'
)

# Names the commands set: none may come from the caller's environment, least of all a `demo`
# that the clean-up below would remove.
unset demo module
export SANDIVO_BUILD_DIR=$build
cd "$root"

clean_up() {
  local status=$?
  if [ -n "${demo:-}" ] && [ -d "$demo" ]; then
    if [ "$status" -ne 0 ] && [ -n "$(ls -A "$demo/log" 2>/dev/null)" ]; then
      echo "pkcs11-demo: the module's error log:" >&2
      cat "$demo/log/"* >&2
    fi
    rm -rf "$demo"
  fi
}
trap clean_up EXIT

for command in "${commands[@]}"; do
  printf '$ %s\n' "$command"
  eval "$command"
done
