#!/usr/bin/env bash
# Makes throw-away SoftHSM2 tokens that stand for one smart card of the middleware: an
# authentication token "1-auth" (key and certificate, id a1) and a signature token "2-sign" (key
# and certificate, id 5a); with --with-empty also "3-empty", a token without objects.
# Each certificate holds its token key's public key and is issued by a test CA ("card test CA",
# ca.pem), so that subject and issuer differ; serial numbers with the top bit set need a leading
# zero byte in DER. The certificates are kept as <label>.der beside the tokens.
# User PIN 123456, SO PIN 87654321. Use it with SOFTHSM2_CONF=<folder>/softhsm2.conf.
# Usage: make_card.sh <empty folder> [--with-empty]
set -euo pipefail
dir=${1:?usage: make_card.sh <folder> [--with-empty]}
. "$(dirname "$0")/../fixtures/softhsm/token_dir.sh"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -subj "/CN=card test CA" \
  -days 30 -out "$dir/ca.pem" 2>/dev/null

token() {  # label id serial
  softhsm2-util --init-token --free --label "$1" --so-pin 87654321 --pin 123456 >/dev/null
  [ -n "$2" ] || return 0
  pkcs11-tool --module "$module" --token-label "$1" --login --pin 123456 \
    --keypairgen --key-type rsa:2048 --label "$1-key" --id "$2" >/dev/null 2>&1
  pkcs11-tool --module "$module" --token-label "$1" --read-object --type pubkey --id "$2" \
    --output-file "$dir/$1.pub.der" >/dev/null 2>&1
  openssl x509 -new -subj "/O=Card test/CN=$1 holder" -set_serial "$3" -days 30 \
    -force_pubkey "$dir/$1.pub.der" -keyform DER -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -outform DER -out "$dir/$1.der" 2>/dev/null
  rm -f "$dir/$1.pub.der"
  pkcs11-tool --module "$module" --token-label "$1" --login --pin 123456 \
    --write-object "$dir/$1.der" --type cert --label "$1-cert" --id "$2" >/dev/null 2>&1
}
token 1-auth a1 0x8a0102030405060708
token 2-sign 5a 0x1d2e3f
if [ "${2:-}" = "--with-empty" ]; then token 3-empty ""; fi
rm -f "$dir/ca.key"
echo "$dir/softhsm2.conf"
