#!/usr/bin/env bash
# Interoperability: two FidoNet tossers read what pakdown writes. crashmail is
# installed from its package; ifmail's iftoss comes from the ifgate package,
# which is downloaded and unpacked into a scratch directory instead (installing
# it would pull in a mail and a news server). The stage fails when the test
# does not run in full: a skipped test is no pass here.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

ensure_packages cmake g++ make libgtest-dev crashmail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
download_ifgate() { (cd "$scratch" && { apt-get download -qq ifgate 2>&1 | grep -v '^W: Download is performed unsandboxed' || true; }); }
download_ifgate
if ! ls "$scratch"/ifgate_*.deb >/dev/null 2>&1; then
  apt-get update -qq
  download_ifgate
fi
dpkg-deb -x "$scratch"/ifgate_*.deb "$scratch/ifgate"
iftoss="$scratch/ifgate/usr/lib/ifmail/iftoss"
[ -x "$iftoss" ] || { echo "iftoss missing from the ifgate package"; exit 1; }

build="build-interop-ci"
cmake -S . -B "$build" -DPAK_WERROR=ON -DPAK_IFTOSS="$iftoss"
cmake --build "$build" -j "$(nproc)" --target pakdown interop_test
log="$scratch/ctest.log"
ctest --test-dir "$build" -L interop --no-tests=error --output-on-failure -V 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
if grep -qE 'Skipped|Not Run|did not run' "$log"; then
  echo "!! the interoperability test was skipped: a peer is missing"
  exit 1
fi
