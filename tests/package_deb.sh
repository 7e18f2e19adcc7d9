#!/usr/bin/env bash
# The Debian package on this machine: built with cpack, installed with dpkg, purged. It must
# ship the cron file switched off (a conffile whose one job line is a comment, quiet once the
# program is gone, its output kept out of mail), and purging must leave no cron file and no
# timer link of the package, also where a "systemctl enable" made one without systemd.
#
#   tests/package_deb.sh BUILD_DIR
#
# It installs into the machine itself, so it runs only as root, and only where the package is
# not installed already (an installation's settings are never purged by a test). Skipped
# otherwise (exit status 77).
set -euo pipefail
build=${1:?usage: package_deb.sh BUILD_DIR}

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v dpkg >/dev/null && command -v cpack >/dev/null || skip "needs dpkg and cpack"
if dpkg-query -W -f='${Status}' zemoptima 2>/dev/null | grep -q 'ok installed\|config-files'; then
  skip "the package zemoptima is installed on this machine"
fi

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/package-deb.XXXXXX")
wants=/etc/systemd/system/timers.target.wants
link=$wants/zemoptima-run-due.timer
# What the package leaves on purpose (the account and its folders) goes again when this test
# made it.
had_user=0; getent passwd zemoptima >/dev/null && had_user=1
had_lib=0; [ -e /var/lib/zemoptima ] && had_lib=1
had_log=0; [ -e /var/log/zemoptima ] && had_log=1
had_wants=0; [ -d "$wants" ] && had_wants=1
had_units=0; [ -d /etc/systemd/system ] && had_units=1
cleanup() {
  if dpkg-query -W -f='${Status}' zemoptima 2>/dev/null | grep -q 'installed'; then
    dpkg --purge zemoptima >/dev/null 2>&1 || true
  fi
  rm -f "$link"
  [ $had_wants -eq 1 ] || rmdir "$wants" 2>/dev/null || true
  [ $had_units -eq 1 ] || rmdir /etc/systemd/system 2>/dev/null || true
  [ $had_user -eq 1 ] || deluser --system zemoptima >/dev/null 2>&1 || true
  [ $had_lib -eq 1 ] || rm -rf /var/lib/zemoptima
  [ $had_log -eq 1 ] || rm -rf /var/log/zemoptima
  rm -rf "$tmp"
}
trap cleanup EXIT

fail=0
bad() { echo "FAILED: $*"; fail=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; echo "FAILED: cpack"; exit 1; }
deb=$(ls "$tmp"/zemoptima_*.deb)
dpkg-deb -c "$deb" > "$tmp/contents"
grep -q ' \./etc/cron\.d/zemoptima$' "$tmp/contents" || bad "the package holds no /etc/cron.d/zemoptima"
dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; echo "FAILED: dpkg -i"; exit 1; }

cron=/etc/cron.d/zemoptima
[ -f "$cron" ] || bad "$cron is not installed"
[ "$(stat -c '%U %a' "$cron")" = "root 644" ] || bad "$cron: $(stat -c '%U %a' "$cron") (cron wants root, not writable by others)"
dpkg-query -W -f='${Conffiles}\n' zemoptima | grep -q "^ $cron " || bad "$cron is no conffile"
active=$(grep -Ev '^[[:space:]]*(#|$)' "$cron" || true)
[ -z "$active" ] || bad "$cron is switched on as shipped: $active"
# The line that the file itself says how to switch on.
on=$(sed 's/^#\* /* /' "$cron" | grep -Ev '^[[:space:]]*(#|$)' || true)
[ "$(printf '%s\n' "$on" | grep -c .)" = 1 ] || bad "switching $cron on gives: $on"
case "$on" in
  "* * * * * zemoptima test -x /usr/bin/zemctl && /usr/bin/zemctl run-due --nemro "*" >/dev/null 2>&1") ;;
  *) bad "the job line of $cron: $on" ;;
esac
[ -x /usr/share/zemoptima/scripts/optima-standin ] || bad "the package holds no optima-standin"

# The administrator switched the cron line on, and a "systemctl enable" without systemd left its
# link behind.
sed -i 's/^#\* /* /' "$cron"
mkdir -p "$wants"
ln -sfn /usr/lib/systemd/system/zemoptima-run-due.timer "$link"

dpkg --purge zemoptima >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; bad "dpkg --purge"; }
left=$(ls -d /etc/cron.d/zemoptima* 2>/dev/null || true)
[ -z "$left" ] || bad "purge left $left"
left=$(find /etc/systemd -name 'zemoptima-run-due*' 2>/dev/null || true)
[ -z "$left" ] || bad "purge left $left"
[ ! -e /etc/zemoptima ] || bad "purge left /etc/zemoptima: $(ls -A /etc/zemoptima)"
! dpkg-statoverride --list /etc/zemoptima/zemoptima.conf >/dev/null 2>&1 ||
  bad "purge left the statoverride of /etc/zemoptima/zemoptima.conf"
[ ! -e /usr/bin/zemctl ] || bad "purge left /usr/bin/zemctl"

[ $fail -eq 0 ] && echo "package: cron file shipped off, purge leaves no cron file or timer link"
exit $fail
