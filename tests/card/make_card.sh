#!/usr/bin/env bash
# Makes throw-away SoftHSM2 tokens that stand for one smart card of the middleware: an
# authentication token "1-auth" (key and certificate, id a1) and a signature token "2-sign" (key
# and certificate, id 5a); with --with-empty also "3-empty", a token without objects.
# User PIN 123456, SO PIN 87654321. Use it with SOFTHSM2_CONF=<folder>/softhsm2.conf.
# Usage: make_card.sh <empty folder> [--with-empty]
set -euo pipefail
dir=${1:?usage: make_card.sh <folder> [--with-empty]}
. "$(dirname "$0")/../fixtures/softhsm/token_dir.sh"

token() {  # label id
  softhsm2-util --init-token --free --label "$1" --so-pin 87654321 --pin 123456 >/dev/null
  [ -n "$2" ] || return 0
  pkcs11-tool --module "$module" --token-label "$1" --login --pin 123456 \
    --keypairgen --key-type rsa:2048 --label "$1-key" --id "$2" >/dev/null 2>&1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/$1.key" -subj "/CN=$1 holder" \
    -days 30 -outform DER -out "$dir/$1.der" 2>/dev/null
  rm -f "$dir/$1.key"
  pkcs11-tool --module "$module" --token-label "$1" --login --pin 123456 \
    --write-object "$dir/$1.der" --type cert --label "$1-cert" --id "$2" >/dev/null 2>&1
}
token 1-auth a1
token 2-sign 5a
if [ "${2:-}" = "--with-empty" ]; then token 3-empty ""; fi
echo "$dir/softhsm2.conf"
