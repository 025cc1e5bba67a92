#!/usr/bin/env bash
# The example systemd service and timer pass `systemd-analyze verify`, with the service's program
# the one just built (the installed path is not there before the package is). Exits 77
# (skipped) without systemd-analyze.
# Usage: systemd_units_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build="$2"
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$source_dir/packaging/kestrane-night.timer" "$work/"
sed "s|/usr/bin/kestrane-cli|$build/bin/kestrane-cli|" "$source_dir/packaging/kestrane-night.service" \
  >"$work/kestrane-night.service"
grep -q "$build/bin/kestrane-cli batch" "$work/kestrane-night.service" ||
  { echo "FAIL: the service does not run kestrane-cli batch"; exit 1; }
out="$(cd "$work" && systemd-analyze verify --man=no ./kestrane-night.service ./kestrane-night.timer 2>&1)" ||
  { echo "FAIL: systemd-analyze verify"; echo "$out"; exit 1; }
# verify exits 0 on some warnings too: none may concern these units.
if echo "$out" | grep -i "kestrane-night"; then
  echo "FAIL: systemd-analyze verify warns about the units"
  exit 1
fi
# The command line of the service is one the batch accepts.
"$build/bin/kestrane-cli" batch --help | grep -q -- "--notify" || { echo "FAIL: no --notify"; exit 1; }
echo "systemd units verified"
