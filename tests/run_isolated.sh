#!/usr/bin/env bash
# Runs one test program in a fresh, private SANDIVO_PREFIX and HOME, removed afterwards
# unless SANDIVO_KEEP_PREFIX is set. Arguments: the program and its arguments.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sandivo-test.XXXXXX")
chmod 700 "$tmp"
# The prefix as the program's start makes it: the folder with its drive C:.
mkdir -p "$tmp/prefix/drive_c" "$tmp/home" "$tmp/xdg-runtime"
chmod 700 "$tmp/xdg-runtime"
export SANDIVO_PREFIX="$tmp/prefix" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/xdg-runtime"
export SANDIVO_TEST_TMP="$tmp"
cd "$tmp" || exit 1
"$@"
rc=$?
if [ -z "${SANDIVO_KEEP_PREFIX:-}" ]; then rm -rf "$tmp"; fi
exit $rc
