#!/usr/bin/env bash
# scripts/optima-standin as an administrator uses it: a new folder starts on a port of its own
# with a password kept in the folder (readable by the server's owner only), and after a stop,
# or a server that died without stopping (a reboot), it starts again on the same folder with
# the same port, password and data.
#
#   tests/optima_standin.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
standin="$root/scripts/optima-standin"
[ -x /usr/lib/postgresql/15/bin/initdb ] || { echo "SKIPPED: PostgreSQL 15 is not installed"; exit 77; }

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/standin.XXXXXX")
chmod 755 "$tmp"
dir="$tmp/pg"
trap '"$standin" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAILED: $*"; fail=1; }
value() { sed -n "s/^$1=//p" "$dir/optima-standin.conf"; }
# A query as the administrator would make it, with what start printed.
query() {
  PGPASSWORD=$(value password) psql -X -At -h 127.0.0.1 -p "$(value port)" -U postgres -d "$1" -c "$2"
}

out=$("$standin" start "$dir") || { echo "$out"; echo "FAILED: the first start"; exit 1; }
port=$(value port); password=$(value password)
[ -n "$port" ] && [ -n "$password" ] || bad "the folder keeps no port or password"
grep -q "port $port" <<<"$out" && grep -q "password: $password" <<<"$out" || bad "start printed: $out"
[ "$(stat -c %a "$dir/optima-standin.conf")" = 600 ] || bad "optima-standin.conf has mode $(stat -c %a "$dir/optima-standin.conf")"
[ "$(stat -c %U "$dir/optima-standin.conf")" = "$(stat -c %U "$dir/data")" ] || bad "optima-standin.conf does not belong to the server's owner"
"$standin" status "$dir" >/dev/null || bad "status of a running stand-in"
"$standin" sample "$dir" zem_optima >/dev/null || bad "sample"
goods=$(query zem_optima 'select count(*) from cdn.towary')
[ "${goods:-0}" -gt 0 ] || bad "the sample company has no goods"

"$standin" stop "$dir" >/dev/null || bad "stop"
set +e; "$standin" status "$dir" >/dev/null; rc=$?; set -e
[ $rc -eq 3 ] || bad "status of a stopped stand-in: $rc"
"$standin" start "$dir" >/dev/null || bad "the start after a stop"
[ "$(value port)" = "$port" ] && [ "$(value password)" = "$password" ] || bad "the start after a stop changed port or password"
[ "$(query zem_optima 'select count(*) from cdn.towary')" = "$goods" ] || bad "the data did not survive a stop"

# A server that ended without stopping leaves its pid file behind, as after a reboot: here with
# the pid of a process that is gone.
cp -p "$dir/data/postmaster.pid" "$tmp/postmaster.pid"
"$standin" stop "$dir" >/dev/null
sh -c 'exit 0' & gone=$!
wait $gone
sed -i "1s/.*/$gone/" "$tmp/postmaster.pid"
cp -p "$tmp/postmaster.pid" "$dir/data/postmaster.pid"
"$standin" start "$dir" >/dev/null || bad "the start over a stale pid file"
[ "$(query zem_optima 'select count(*) from cdn.towary')" = "$goods" ] || bad "the data after a start over a stale pid file"

[ $fail -eq 0 ] && echo "optima-standin: the same port, password and data after a stop and a crash"
exit $fail
