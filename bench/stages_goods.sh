#!/usr/bin/env bash
# Throughput of the warehouses, goods and stock stages: a generated Optima of N goods (default
# 100000) in 20 groups, each with three prices (net PLN, gross PLN, net EUR) and stock in two
# warehouses, imported by a full run (mode 550) through zemctl into a new Nemro database opened
# embedded, as the demo does. Prints rows per second for each stage.
#
#   ZEM_BUILD=/path/to/build bench/stages_goods.sh [N]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$ZEM_ROOT/scripts/lib/postgres.sh"

n=${1:-100000}
zem_ensure_packages
zem_build >/dev/null

work=$(mktemp -d /tmp/zem-bench.XXXXXX)
chmod 755 "$work"
trap 'zem_pg_stop "$work/pg"; rm -rf "$work"' EXIT
zem_pg_start "$work/pg"

zem_log "Optima: $n goods"
"$ZEM_ROOT/scripts/optima-db" create zem_optima
psql -q -X -v ON_ERROR_STOP=1 -v n="$n" -d zem_optima >/dev/null <<'SQL'
-- The keys Optima has on the tables the stages read by goods and warehouse.
CREATE INDEX twrilosci_towar_magazyn ON cdn.twrilosci (twi_twrid, twi_magid, twi_data);
CREATE INDEX twrceny_towar ON cdn.twrceny (twc_twrid, twc_twcnumer);
CREATE INDEX twrgrupy_gid ON cdn.twrgrupy (twg_gidnumer, twg_gidtyp);
INSERT INTO cdn.magazyny (mag_magid, mag_symbol, mag_nazwa, mag_nieaktywny)
VALUES (1, 'MAG1', 'Magazyn główny', 0), (2, 'MAG2', 'Hurtownia', 0);
INSERT INTO cdn.twrgrupy (twg_gidtyp, twg_gidnumer, twg_kod, twg_nazwa)
SELECT -16, g, 'GRUPA' || g, 'Grupa ' || g FROM generate_series(1, 20) g;
INSERT INTO cdn.towary (twr_twrid, twr_kod, twr_nazwa, twr_ean, twr_sww, twr_numerkat, twr_opis,
  twr_jm, twr_produkt, twr_nieaktywny, twr_wagakg, twr_stawka, twr_iloscmin, twr_typminimum,
  twr_mincenamarza, twr_kursl, twr_kursm, twr_twggidnumer)
SELECT g, 'TW' || g, 'Towar numer ' || g, lpad(g::text, 13, '0'), '', 'KAT' || g, '', 'szt.', 0,
  0, 0.5, 23, 1, 0, 0, 4.5, 1, 1 + g % 20
FROM generate_series(1, :n) g;
INSERT INTO cdn.twrceny (twc_twrid, twc_twcnumer, twc_typ, twc_waluta, twc_wartosc)
SELECT g, 1, 1, 'PLN', 10 + g % 100 FROM generate_series(1, :n) g
UNION ALL SELECT g, 2, 2, 'PLN', 12.30 + g % 50 FROM generate_series(1, :n) g
UNION ALL SELECT g, 3, 1, 'EUR', 2 + g % 10 FROM generate_series(1, :n) g;
INSERT INTO cdn.twrilosci (twi_twrid, twi_magid, twi_data, twi_ilosc, twi_rezerwacje)
SELECT g, m, current_date - 1, g % 37, 0 FROM generate_series(1, :n) g, generate_series(1, 2) m;
ANALYZE;
SQL

zem_log "Nemro: $work/nemro.fdb"
"$ZEM_ROOT/scripts/nemro-db" create "$work/nemro.fdb"
mkdir -p "$work/logs"
opcje=$(( (1<<1) | (1<<22) ))
isql-fb -q -b -ch UTF8 "$work/nemro.fdb" >/dev/null <<SQL
INSERT INTO KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, LOGIN, HASLO, OPCJE, OPCJEIMPORTU,
  OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, INFOBLOB)
VALUES (1, 'Bench', 'zem_optima', '$PGUSER', '$PGPASSWORD', 0, $opcje, 65536, '$work/logs', 2, 1,
  -1, 'C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3');
COMMIT;
SQL

zem_log "full run"
"$ZEM_BUILD/bench/bench_stages_goods" "$ZEM_BUILD/bin/zemctl" "$work/nemro.fdb" 2 "$n" $((2 * n))
