#!/usr/bin/env bash
# scripts/tds-standin as an administrator uses it: started in front of a database of the private
# PostgreSQL server (scripts/test names it), it prints its port and keeps it in its folder; the
# FreeTDS driver logs in through it with PostgreSQL's login and runs T-SQL; stopped, the port
# is closed.
#
#   tests/tds_standin.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
standin="$root/scripts/tds-standin"
if [ -z "${PGHOST:-}" ] || [ -z "${PGPORT:-}" ]; then echo "SKIPPED: no PostgreSQL server named"; exit 77; fi
driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so
if [ ! -f "$driver" ] || ! command -v isql >/dev/null; then echo "SKIPPED: no FreeTDS driver or isql"; exit 77; fi

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/tds-standin.XXXXXX")
dir="$tmp/tds"
trap '"$standin" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAILED: $*"; fail=1; }

port=$("$standin" start "$dir" --database postgres 2>/dev/null) || { echo "FAILED: start"; exit 1; }
[ "$(cat "$dir/tds-standin.conf")" = "port=$port" ] || bad "tds-standin.conf: $(cat "$dir/tds-standin.conf")"
"$standin" start "$dir" --database postgres >/dev/null 2>&1 && bad "a second start in the same folder"

printf '[FreeTDS]\nDriver = %s\n' "$driver" > "$tmp/odbcinst.ini"
printf '[tds]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = %s\nTDS_Version = 7.4\n' "$port" > "$tmp/odbc.ini"
printf '[global]\n' > "$tmp/freetds.conf"
export ODBCSYSINI=$tmp ODBCINI=$tmp/odbc.ini FREETDSCONF=$tmp/freetds.conf
out=$(echo "SELECT TOP 1 datname FROM pg_database WITH (nolock) WHERE datname = 'postgres'" |
  isql -b -v tds "${PGUSER:-postgres}" "${PGPASSWORD:-}" 2>&1) || bad "the query through FreeTDS: $out"
grep -q 'postgres' <<<"$out" || bad "the query through FreeTDS returned: $out"
out=$(echo "SELECT 1" | isql -b -v tds "${PGUSER:-postgres}" "x${PGPASSWORD:-}" 2>&1) && bad "a wrong password logged in"
grep -q "Login failed for user '${PGUSER:-postgres}'" <<<"$out" || bad "a wrong password: $out"

"$standin" stop "$dir" 2>/dev/null || bad "stop"
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && bad "port $port still answers after the stop"

[ $fail -eq 0 ] && echo "tds-standin: started, reached through FreeTDS, stopped"
exit $fail
