#!/usr/bin/env bash
# Tries a whole certificate pickup without an authority at hand: installs what is missing,
# builds the program, starts the test certificate server on loopback with a throw-away prefix
# whose settings point at it, prints an order that the server accepts, and starts `sandivo` on
# your display. The server stops and the throw-away prefix is removed when the program ends.
#
#   --keep [FOLDER]  keep the prefix and the server's folder (PKI, orders) in FOLDER (default
#                    build/run-kept) and use them again on the next run with --keep: a pickup
#                    interrupted in one run (Ctrl+C at its file dialog) is offered in the next.
#
# Against a real authority the program is started on its own (build/app/sandivo); it then uses
# your own prefix ($SANDIVO_PREFIX, else ~/.local/share/sandivo) and the settings stored there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SANDIVO_BUILD_DIR:-$root/build}
python=/usr/bin/python3   # Debian's, which sees the server's Debian packages

kept=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keep)
      kept="$build/run-kept"
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then kept=$2; shift; fi
      ;;
    --keep=*) kept=${1#--keep=} ;;
    -h|--help) sed -n '2,/^set /p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY is not set); start this from a desktop session" >&2
  exit 1
fi

"$root/scripts/install-deps.sh"

# The program, and the helper that writes the TLS key pass phrase in the program's stored form
# (it is built with the tests, so they stay configured on).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANDIVO_TESTS=ON >/dev/null
cmake --build "$build" -j "${SANDIVO_JOBS:-$(nproc)}" --target sandivo sandivo_scramble_hex

if [ -n "$kept" ]; then
  # The key store and the key backups below it are the user's: private, and never removed here.
  (umask 077 && mkdir -p "$kept/prefix")
  work=$(cd "$kept" && pwd)
  chmod 700 "$work" "$work/prefix"
  rm -f "$work/port"   # the last run's port, which must not be taken for this run's
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/sandivo-run.XXXXXX")
  chmod 700 "$work"
  mkdir -m 700 "$work/prefix"
fi
server_pid=""
stop() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$kept" ]; then
    echo "run: kept in $work (the prefix: $work/prefix); run with --keep $work to use it again" >&2
  else
    rm -rf "$work"
  fi
}
trap stop EXIT
trap 'exit 130' INT TERM

# PKI, demo orders, the program's TLS settings and server address in the throw-away prefix.
"$python" "$root/tests/fixtures/certserver/certserver.py" demo \
  --dir "$work" --prefix "$work/prefix" \
  --scramble-tool "$build/tests/service/sandivo_scramble_hex" \
  --host 127.0.0.1 --port 0 --port-file "$work/port" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!

for _ in $(seq 1 300); do
  [ -s "$work/port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run: the test certificate server did not start:" >&2
    cat "$work/server.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "run: the test certificate server did not announce its port" >&2
  exit 1
fi

# An order that the server will issue a certificate for, and the holder it names (the
# certificate's subject; an order without one gets the request's, the key container's name).
{ read -r reference password; IFS= read -r holder; } < <("$python" - "$work/orders.json" <<'EOF'
import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    data = json.load(f)
orders = data['orders'] if isinstance(data, dict) else data
ready = next(o for o in orders if o.get('state', 'ready') == 'ready')
print(ready['reference'], ready['password'])
print(ready.get('holder') or 'the name of the key container')
EOF
)

cat <<EOF

Test certificate server: https://localhost:$(cat "$work/port") (this session only)
Pick up a certificate with
    reference number:  $reference
    password:          $password
(the certificate is issued to $holder)
then choose a pass phrase (at least 6 letters or digits) and where to save the .p12 file.

EOF
if [ -n "$kept" ]; then
  cat <<EOF
The prefix is kept in $work/prefix. To try an interrupted pickup, press Ctrl+C here while the
program asks where to save the .p12 file, then run this again with --keep: the program offers to
finish that pickup. Each run's server takes every demo order afresh.

EOF
fi

status=0
SANDIVO_PREFIX="$work/prefix" "$build/app/sandivo" || status=$?
exit "$status"
