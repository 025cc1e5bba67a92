#!/usr/bin/env bash
# Builds the .deb with cpack, installs it with dpkg, runs the installed programs (version, a
# demo database and the carry-forward on it) and removes the package again. Needs root and
# dpkg; exits 77 (skipped) without them or when a kestrane package is installed already.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg on this machine"
command -v cpack >/dev/null || skip "no cpack on this machine"
if dpkg-query -W -f='${Status}' kestrane 2>/dev/null | grep -q "installed"; then
  skip "a kestrane package is installed already; this test does not replace it"
fi

work="$(mktemp -d)"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then dpkg -P kestrane >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --build "$build" --target kestrane kestrane-cli kestrane_fbdriver pellworth corvane >/dev/null
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb="$(ls "$work"/deb/kestrane_*.deb)"
version="$(dpkg-deb -f "$deb" Version)"

dpkg -i "$deb" || fail "dpkg -i $deb (missing dependencies? see above)"
installed=1

# The /usr/bin link: the program folder is the link's target, where the settings lie.
out="$(kestrane-cli --version)"
[ "$out" = "kestrane-cli $version" ] || fail "kestrane-cli --version said '$out'"
[ -x /opt/kestrane/bin/Pellworth.exe ] && [ -x /opt/kestrane/bin/Corvane.exe ] ||
  fail "stand-in programs missing"
[ -f /usr/share/applications/kestrane.desktop ] || fail "no desktop entry"
[ -f /usr/share/icons/hicolor/scalable/apps/kestrane.svg ] || fail "no icon"

# The connections file, where the password goes, is its owner's alone.
conn_mode="$(stat -c %a /etc/opt/kestrane/dbxconnections.ini)"
[ "$conn_mode" = 600 ] || fail "dbxconnections.ini installed with mode $conn_mode, not 600"

# A demo run from the installed files only: demo database, then the carry-forward on it.
cd "$work"
kestrane-cli demo-db "$work/POSDATA.FDB" >/dev/null || fail "demo-db"
sed "s|^Database=.*|Database=$work/POSDATA.FDB|" /opt/kestrane/bin/dbxconnections.ini \
  >"$work/connections.ini"
# A copy with a password that anyone may read is refused before a connect, saying the chmod.
sed "s|^Password=.*|Password=Pw-open|" "$work/connections.ini" >"$work/open.ini"
chmod 644 "$work/open.ini"
if open_out="$(kestrane-cli --connections "$work/open.ini" run --yes 2004/12/31 2>&1)"; then
  fail "a Password in a 0644 connections file was used"
fi
grep -qF "chmod 600 $work/open.ini" <<<"$open_out" || fail "no chmod in: $open_out"
if kestrane-cli --connections "$work/connections.ini" run --help 2>&1 | grep -q -- "--yes"; then
  kestrane-cli --connections "$work/connections.ini" run --yes 2004/12/31 >/dev/null ||
    fail "run --yes 2004/12/31"
else
  kestrane-cli --connections "$work/connections.ini" run 2004/12/31 </dev/null >/dev/null ||
    fail "run 2004/12/31"
fi
kestrane-cli --connections "$work/connections.ini" restore-triggers >/dev/null ||
  fail "restore-triggers"

dpkg -r kestrane >/dev/null || fail "dpkg -r kestrane"
[ ! -e /opt/kestrane/bin/kestrane-cli ] && [ ! -e /usr/bin/kestrane-cli ] ||
  fail "programs left after dpkg -r"
dpkg -P kestrane >/dev/null
installed=0
echo "PASS: $deb installed, ran and removed"
