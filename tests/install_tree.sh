#!/usr/bin/env bash
# The install tree: "cmake --install --prefix /usr" into a DESTDIR, with the files that the
# Debian package adds under /etc, must hold exactly the files that the operator's guide
# (docs/operating/installing.md) lists under "Installing" (each listed path or pattern is there,
# and nothing is installed that the list does not name); the installed programs and scripts must
# run from there, the service must start the installed zemctl, and the settings sample must carry
# every setting of the manual page zemoptima.conf(5) with its shipped value.
#
#   tests/install_tree.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: install_tree.sh BUILD_DIR}
guide="$root/docs/operating/installing.md"
settings_page="$root/packaging/zemoptima.conf.5"

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/install-tree.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
dest="$tmp/dest"

fail=0
bad() { echo "FAILED: $*"; fail=1; }

for component in zemoptima etc; do
  DESTDIR="$dest" cmake --install "$build" --prefix /usr --component "$component" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; echo "FAILED: cmake --install --component $component"; exit 1; }
done

# The list: the indented lines that begin with /usr/ or /etc/ in the section "Installing".
mapfile -t listed < <(awk '/^## /{inside = ($0 == "## Installing")} inside && /^    \/(usr|etc)\//{print $1}' "$guide")
[ ${#listed[@]} -ge 10 ] || bad "$guide lists only ${#listed[@]} installed files under \"Installing\""

declare -A named=()
for pattern in "${listed[@]}"; do
  shopt -s nullglob
  # The pattern is a path in the install tree; its * matches within one folder.
  # shellcheck disable=SC2206
  matches=($dest$pattern)
  shopt -u nullglob
  [ ${#matches[@]} -gt 0 ] || bad "$guide names $pattern, which is not installed"
  for m in "${matches[@]}"; do named["${m#"$dest"}"]=1; done
done
while IFS= read -r f; do
  [ -n "${named[$f]:-}" ] || bad "$f is installed but $guide does not list it"
done < <(cd "$dest" && find . -type f -o -type l | sed 's|^\.||' | sort)

# Programs and scripts are executable and run from the install tree.
for p in /usr/bin/zemctl /usr/bin/zemoptima /usr/share/zemoptima/scripts/nemro-db \
         /usr/share/zemoptima/scripts/optima-db; do
  [ -x "$dest$p" ] || bad "$p is not executable"
done
version=$("$dest/usr/bin/zemoptima" --version) || bad "zemoptima --version failed"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || bad "zemoptima --version printed '$version'"
"$dest/usr/bin/zemoptima" --help | grep -q zemctl || bad "zemoptima --help does not name zemctl"
# Without a command the scripts print their usage, which they read from their own folder's lib.
for s in nemro-db optima-db; do
  set +e
  out=$("$dest/usr/share/zemoptima/scripts/$s" 2>&1)
  rc=$?
  set -e
  [ $rc -eq 2 ] && grep -q "$s create" <<<"$out" || bad "$s without a command: status $rc, $out"
done
zem_root=$(bash -c '. "$1"; echo "$ZEM_ROOT"' _ "$dest/usr/share/zemoptima/scripts/lib/common.sh")
[ -f "$zem_root/schema/nemro/00_tables.sql" ] && [ -f "$zem_root/schema/optima/10_tables.sql" ] ||
  bad "the scripts look for the schema in $zem_root/schema"

# The service starts the installed zemctl with the database of its environment file.
unit="$dest/usr/lib/systemd/system/zemoptima-run-due.service"
grep -qx 'ExecStart=/usr/bin/zemctl run-due --nemro ${NEMRO} $ZEMCTL_OPTIONS' "$unit" ||
  bad "the service does not start /usr/bin/zemctl run-due: $(grep ExecStart "$unit")"
grep -qx 'EnvironmentFile=/etc/zemoptima/zemoptima-run-due.env' "$unit" || bad "the service reads no environment file"
grep -qx 'Type=oneshot' "$unit" || bad "the service is not oneshot"
grep -qx 'Unit=zemoptima-run-due.service' "$dest/usr/lib/systemd/system/zemoptima-run-due.timer" ||
  bad "the timer does not start the service"
grep -q '^NEMRO=' "$dest/etc/zemoptima/zemoptima-run-due.env" || bad "the environment file sets no NEMRO"
# cron, where systemd does not run: shipped switched off, with the line that the file switches on.
active=$(grep -Ev '^[[:space:]]*(#|$)' "$dest/etc/cron.d/zemoptima" || true)
[ -z "$active" ] || bad "/etc/cron.d/zemoptima is switched on: $active"
grep -q '^#\* \* \* \* \* zemoptima test -x /usr/bin/zemctl && /usr/bin/zemctl run-due .* >/dev/null 2>&1$' \
  "$dest/etc/cron.d/zemoptima" || bad "/etc/cron.d/zemoptima holds no job line to switch on"

# The settings hold passwords: not readable by others.
mode=$(stat -c %a "$dest/etc/zemoptima/zemoptima.conf")
[ "$mode" = 640 ] || bad "/etc/zemoptima/zemoptima.conf has mode $mode"
# Every setting of the manual page, with its shipped value: in its SETTINGS section each is a
# ".TP", ".B Name", and "shipped value" with ".BR value ;" on the next line (or "shipped value
# empty;").
mapfile -t documented < <(awk '/^\.SH /{inside = ($0 == ".SH SETTINGS")}
  inside && prev == ".TP" && /^\.B [A-Za-z]+$/ { name = $2 }
  inside && /^shipped value empty;/ { print name "|" }
  inside && want && /^\.BR / { print name "|" $2; want = 0 }
  inside && /^shipped value$/ { want = 1 }
  { prev = $0 }' "$settings_page")
[ ${#documented[@]} -ge 10 ] || bad "zemoptima.conf(5) documents only ${#documented[@]} settings"
for entry in "${documented[@]}"; do
  name=${entry%%|*}
  value=${entry#*|}
  grep -Eq "^$name *= *$value\$" "$dest/usr/share/zemoptima/zemoptima.conf.sample" ||
    bad "the settings sample lacks \"$name = $value\""
done
cmp -s "$dest/usr/share/zemoptima/zemoptima.conf.sample" "$dest/etc/zemoptima/zemoptima.conf" ||
  bad "/etc/zemoptima/zemoptima.conf differs from the sample"

# The manual page documents every command and option of zemctl --help, and renders cleanly.
man1="$dest/usr/share/man/man1/zemctl.1"
sed 's/\\-/-/g' "$man1" > "$tmp/man.txt"
for word in run check list run-due unlock --nemro --config --mode --worker-id --session \
            --branch-list --ini --worker --journal-dir --json --parallel --force --version --help \
            preview --tmpdir --keep; do
  grep -q -- "$word" "$tmp/man.txt" || bad "the manual page does not mention $word"
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$man1" 2>&1)
  [ -z "$warnings" ] || bad "the manual page renders with warnings: $warnings"
fi

[ $fail -eq 0 ] && echo "install tree: ${#named[@]} files, as $guide lists them"
exit $fail
