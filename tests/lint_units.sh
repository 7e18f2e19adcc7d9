#!/usr/bin/env bash
# The scheduling units as systemd reads them: "systemd-analyze verify" on the service (written
# as the install writes it, naming the built zemctl) and its timer, with the manual page they
# name. Skipped where systemd-analyze cannot check even a unit without fault.
#
#   tests/lint_units.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(cd "${1:?usage: lint_units.sh BUILD_DIR}" && pwd)
command -v systemd-analyze >/dev/null || { echo "SKIPPED: needs systemd-analyze"; exit 77; }
command -v man >/dev/null || { echo "SKIPPED: needs man (the units name their manual page)"; exit 77; }
[ -x "$build/bin/zemctl" ] || { echo "FAILED: no $build/bin/zemctl"; exit 1; }

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/lint-units.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

printf '[Unit]\nDescription=probe\n[Service]\nType=oneshot\nExecStart=/bin/true\n' > "$tmp/probe.service"
if ! out=$(systemd-analyze verify --man=no "$tmp/probe.service" 2>&1); then
  echo "SKIPPED: systemd-analyze verify does not work here: $out"
  exit 77
fi

sed "s|@ZEM_BINDIR@|$build/bin|g" "$root/packaging/systemd/zemoptima-run-due.service.in" \
  > "$tmp/zemoptima-run-due.service"
cp "$root/packaging/systemd/zemoptima-run-due.timer" "$tmp/"
mkdir -p "$tmp/man/man1"
cp "$root/packaging/zemctl.1" "$tmp/man/man1/"
out=$(cd "$tmp" && MANPATH="$tmp/man" systemd-analyze verify \
        ./zemoptima-run-due.service ./zemoptima-run-due.timer 2>&1) ||
  { echo "$out"; echo "FAILED: systemd-analyze verify"; exit 1; }
[ -z "$out" ] || { echo "$out"; echo "FAILED: systemd-analyze verify has remarks"; exit 1; }
echo "systemd-analyze: the service and the timer verify clean"
