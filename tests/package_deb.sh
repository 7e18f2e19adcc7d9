#!/usr/bin/env bash
# The Debian package on this machine: built with dpkg-buildpackage from a copy of the source
# tree, checked by lintian, installed with dpkg, run once by its account, removed and purged.
# It must ship the cron file switched off (a conffile whose one job line is a comment, quiet
# once the program is gone, its output kept out of mail) and the settings readable by root and
# the account zemoptima only; removing it must leave no timer link of the package, also where
# a "systemctl enable" made one without systemd, and purging no cron file and no settings.
#
#   tests/package_deb.sh BUILD_DIR [DEB]
#
# Without DEB the package is built in BUILD_DIR/package-deb (a fixed place, so that the
# compiler cache serves the next build). It installs into the machine itself, so it runs only
# as root, and only where the package is not installed already (an installation's settings are
# never purged by a test). Skipped otherwise (exit status 77).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: package_deb.sh BUILD_DIR [DEB]}
deb=${2:-}

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v dpkg >/dev/null || skip "needs dpkg"
[ -n "$deb" ] || { command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null; } ||
  skip "needs dpkg-buildpackage and debhelper (scripts/build-deps)"
[ -n "$deb" ] || git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
  skip "the source tree is no git checkout: name the package to test as DEB"
if dpkg-query -W -f='${Status}' zemoptima 2>/dev/null | grep -q 'ok installed\|config-files'; then
  skip "the package zemoptima is installed on this machine"
fi

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/package-deb.XXXXXX")
chmod 755 "$tmp"
wants=/etc/systemd/system/timers.target.wants
link=$wants/zemoptima-run-due.timer
# What the package leaves on purpose (the account and its folders) goes again when this test
# made it.
had_user=0; getent passwd zemoptima >/dev/null && had_user=1
had_lib=0; [ -e /var/lib/zemoptima ] && had_lib=1
had_log=0; [ -e /var/log/zemoptima ] && had_log=1
had_wants=0; [ -d "$wants" ] && had_wants=1
had_units=0; [ -d /etc/systemd/system ] && had_units=1
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  if dpkg-query -W -f='${Status}' zemoptima 2>/dev/null | grep -q 'installed'; then
    dpkg --purge zemoptima >/dev/null 2>&1 || true
  fi
  rm -f "$link"
  [ "$had_wants" -eq 1 ] || rmdir "$wants" 2>/dev/null || true
  [ "$had_units" -eq 1 ] || rmdir /etc/systemd/system 2>/dev/null || true
  [ "$had_user" -eq 1 ] || deluser --system zemoptima >/dev/null 2>&1 || true
  [ "$had_lib" -eq 1 ] || rm -rf /var/lib/zemoptima
  [ "$had_log" -eq 1 ] || rm -rf /var/log/zemoptima
  rm -rf "$tmp"
}
trap cleanup EXIT

fail=0
bad() { echo "FAILED: $*"; fail=1; }

if [ -z "$deb" ]; then
  # The files git knows (edits included, build trees left out), as a fresh checkout holds them.
  out="$build/package-deb"
  rm -rf "$out"
  mkdir -p "$out/zemoptima"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -cf - -T -) | tar -xf - -C "$out/zemoptima"
  (cd "$out/zemoptima" &&
     DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; echo "FAILED: dpkg-buildpackage"; exit 1; }
  deb=$(ls "$out"/zemoptima_*.deb)
fi

# Debian's own checker: nothing it calls an error or a warning, but for the overrides.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log"; bad "lintian"; }
  grep -E '^[EW]: ' "$tmp/lintian.log" && bad "lintian reports errors or warnings"
else
  echo "lintian is not installed: the package is not checked by it"
fi

dpkg-deb -c "$deb" > "$tmp/contents"
for f in ./etc/cron.d/zemoptima ./usr/share/doc/zemoptima/copyright \
         ./usr/share/doc/zemoptima/changelog.gz ./usr/share/man/man1/zemctl.1.gz \
         ./usr/share/man/man8/zemoptima.8.gz ./usr/share/man/man5/zemoptima.conf.5.gz \
         ./lib/systemd/system/zemoptima-run-due.service ./lib/systemd/system/zemoptima-run-due.timer; do
  grep -q " ${f//./\\.}\$" "$tmp/contents" || bad "the package holds no ${f#.}"
done
grep -q '^-rw-r----- root/root .* \./etc/zemoptima/zemoptima\.conf$' "$tmp/contents" ||
  bad "the settings in the package: $(grep 'zemoptima\.conf$' "$tmp/contents")"

dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; echo "FAILED: dpkg -i"; exit 1; }

cron=/etc/cron.d/zemoptima
conf=/etc/zemoptima/zemoptima.conf
[ -f "$cron" ] || bad "$cron is not installed"
[ "$(stat -c '%U %a' "$cron")" = "root 644" ] || bad "$cron: $(stat -c '%U %a' "$cron") (cron wants root, not writable by others)"
for f in "$cron" "$conf" /etc/zemoptima/zemoptima-run-due.env; do
  dpkg-query -W -f='${Conffiles}\n' zemoptima | grep -q "^ $f " || bad "$f is no conffile"
done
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
getent passwd zemoptima >/dev/null || bad "no account zemoptima"
[ "$(stat -c '%U:%G %a' "$conf")" = "root:zemoptima 640" ] || bad "$conf: $(stat -c '%U:%G %a' "$conf")"
for d in /var/lib/zemoptima /var/log/zemoptima; do
  [ "$(stat -c '%U:%G %a' "$d")" = "zemoptima:zemoptima 750" ] || bad "$d: $(stat -c '%U:%G %a' "$d")"
done
if command -v man >/dev/null; then
  for page in "1 zemctl" "8 zemoptima" "5 zemoptima.conf"; do
    # shellcheck disable=SC2086  # the section and the name
    man -w $page >/dev/null 2>&1 || bad "man $page finds no page"
  done
fi

# A first run by the account, as the timer's service starts it (journals in /var/lib/zemoptima):
# it reads the settings that only root and its group may read (they name the directory of the
# figures for monitoring) and keeps its journal, although no Nemro database answers.
install -d -o zemoptima -g zemoptima -m 0755 /var/lib/zemoptima/metrics
echo 'KatalogMetryk = /var/lib/zemoptima/metrics' >> "$conf"
port=$(bash -c '. "$1"; zem_free_port' _ "$root/scripts/lib/common.sh")
set +e
(cd / && runuser -u zemoptima -- env XDG_STATE_HOME=/var/lib \
   /usr/bin/zemctl run --nemro "127.0.0.1/$port:/var/lib/zemoptima/none.fdb" --config 1) \
  >"$tmp/run.log" 2>&1
rc=$?
set -e
[ $rc -eq 2 ] || bad "a first run without a Nemro database: status $rc (2 expected): $(cat "$tmp/run.log")"
journals=$(find /var/lib/zemoptima -path /var/lib/zemoptima/metrics -prune -o -type f -user zemoptima -print | grep -c . || true)
[ "$journals" -ge 1 ] || bad "the first run left no journal in /var/lib/zemoptima: $(cat "$tmp/run.log")"
metrics=/var/lib/zemoptima/metrics/zemoptima_config_1.prom
if [ -f "$metrics" ]; then
  grep -q '^zemoptima_last_run_exit_status{config="1"} 2$' "$metrics" ||
    bad "the first run's figures: $(cat "$metrics")"
else
  bad "the first run left no $metrics: the account did not read $conf? $(cat "$tmp/run.log")"
fi

# The administrator switched the cron line on, and a "systemctl enable" without systemd left its
# link behind.
sed -i 's/^#\* /* /' "$cron"
mkdir -p "$wants"
ln -sfn /lib/systemd/system/zemoptima-run-due.timer "$link"

dpkg --remove zemoptima >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; bad "dpkg --remove"; }
[ ! -e /usr/bin/zemctl ] || bad "removal left /usr/bin/zemctl"
left=$(find /etc/systemd -name 'zemoptima-run-due*' 2>/dev/null || true)
[ -z "$left" ] || bad "removal left $left"
if [ ! -f "$cron" ] || [ ! -f "$conf" ]; then bad "removal took the configuration files"; fi

dpkg --purge zemoptima >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; bad "dpkg --purge"; }
left=$(ls -d /etc/cron.d/zemoptima* 2>/dev/null || true)
[ -z "$left" ] || bad "purge left $left"
[ ! -e /etc/zemoptima ] || bad "purge left /etc/zemoptima: $(ls -A /etc/zemoptima)"
! dpkg-statoverride --list "$conf" >/dev/null 2>&1 || bad "purge left the statoverride of $conf"
getent passwd zemoptima >/dev/null || bad "purge took the account zemoptima, which holds the journals"

[ $fail -eq 0 ] && echo "package: built, lintian clean, installed, run by zemoptima, removed, purged"
exit $fail
