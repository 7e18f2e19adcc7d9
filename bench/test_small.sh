#!/usr/bin/env bash
# Test of the scale benchmark's company: generates the small company (seed 1) into a fresh
# Optima database, imports it by a full run through zemctl into a fresh Nemro database and
# checks that the run ends normally with what each stage should have brought. Runs under
# scripts/test (its PostgreSQL server and ZEM_TEST_TMP); exits 77 (skipped) without a server.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$ZEM_ROOT/scripts/lib/postgres.sh"
. "$ZEM_ROOT/bench/lib.sh"
if [ -z "${PGHOST:-}" ] || [ -z "${PGPASSWORD:-}" ]; then echo "no PostgreSQL server: skipped"; exit 77; fi

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/bench-small.XXXXXX")
chmod 755 "$tmp"
db=zem_bench_small_$$
trap '"$ZEM_ROOT/scripts/optima-db" drop "$db" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
export ODBCSYSINI="$tmp/odbc" ODBCINI="$tmp/odbc/odbc.ini" ZEM_RUNTIME_DIR="$tmp/sockets"
mkdir -m 700 "$ZEM_RUNTIME_DIR"
zem_pg_write_odbc "$tmp/odbc" "$db" "$db"

bench_scale small
bench_optima "$db" "$db" 1
# The ZEM_FB_SYSDBA_PASSWORD of scripts/test belongs to its server; this database is embedded.
ZEM_FB_SYSDBA_PASSWORD='' bench_nemro "$tmp/nemro.fdb" "$db" "$tmp/logs"
"$ZEM_BUILD/bin/zemctl" run --nemro "$tmp/nemro.fdb" --config 1 --mode 550 > "$tmp/run.log" 2>&1 ||
  { cat "$tmp/run.log"; echo "FAILED: the run did not end normally"; exit 1; }

count() { echo "SET HEADING OFF; SELECT COUNT(*) FROM $1;" | isql-fb -q -ch UTF8 "$tmp/nemro.fdb" | tr -d ' \n'; }
optima() { psql -X -q -t -A -d "$db" -c "$1"; }
fail=0
expect() {
  local what=$1 got=$2 want=$3
  if [ "$got" != "$want" ]; then echo "FAILED: $what: $got, expected $want"; fail=1; fi
}
# Every goods item and contractor arrives (the default contractor of receipts was there), each
# goods item with its stock in the warehouses that hold it, every picture, every named contact
# person; invoices and warehouse documents as Optima holds them.
expect "goods" "$(count TOWARY)" "$goods"
expect "contractors" "$(count KONTRAHENT)" "$((contractors + 1))"
expect "pictures" "$(count 'TOWARYZDJECIA WHERE ZDJECIE IS NOT NULL')" \
  "$(optima 'SELECT count(*) FROM cdn.twratrybuty')"
expect "contact persons" "$(count KONTAKTY)" \
  "$(optima 'SELECT count(*) FROM cdn.kntosoby WHERE kno_nazwisko IS NOT NULL')"
expect "stock rows" "$(count STANYMAG)" \
  "$(optima 'SELECT count(DISTINCT (twi_twrid, twi_magid)) FROM cdn.twrilosci')"
expect "invoices" "$(count FAKHEAD)" "$invoices"
expect "invoice lines" "$(count FAKDETAIL)" "$invoice_lines"
expect "warehouse documents" "$(count MAGHEAD)" "$docs"
expect "warehouse document lines" "$(count MAGDETAIL)" "$doc_lines"
grep -q "Cały import zakończony pomyślnie!" "$tmp/run.log" || { echo "FAILED: no success line"; fail=1; }
[ $fail = 0 ] || { tail -40 "$tmp/run.log"; exit 1; }
echo "small company imported: $goods goods, $contractors contractors, $invoices invoices, $docs warehouse documents"
