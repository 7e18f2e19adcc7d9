# shellcheck shell=bash
# The generated company of the scale benchmark, shared by bench/run and its test. Source it after
# scripts/lib/common.sh; the PostgreSQL server is the one that PGHOST, PGPORT, PGUSER and
# PGPASSWORD name, and the ODBC data source of the Optima database must exist.

# bench_scale SCALE: sets goods, contractors, invoices, invoice_lines, docs, doc_lines. Medium
# is 100 000 goods; tenth a tenth of it, large ten times it; small fits a test.
bench_scale() {
  local m
  case $1 in
    small) goods=200 contractors=100 invoices=120 invoice_lines=480 docs=60 doc_lines=240; return 0 ;;
    tenth) goods=10000 contractors=5000 invoices=10000 invoice_lines=40000 docs=5000
           doc_lines=20000; return 0 ;;
    medium) m=1 ;;
    large) m=10 ;;
    *) return 1 ;;
  esac
  goods=$((100000 * m)) contractors=$((50000 * m)) invoices=$((100000 * m))
  invoice_lines=$((400000 * m)) docs=$((50000 * m)) doc_lines=$((200000 * m))
}

# bench_dsn DSN DATABASE [PORT]: one more data source in $ODBCINI for DATABASE on the running
# PostgreSQL server, reached on PORT of the loopback (default the server's own, $PGPORT): the
# latency proxy's port puts Optima a round trip away.
bench_dsn() {
  local dsn=$1 db=$2 port=${3:-$PGPORT} tmp
  tmp=$(mktemp -d)
  zem_pg_write_odbc "$tmp" "$dsn" "$db" &&
    { [ "${ZEM_BENCH_STREAMING:-0}" != 1 ] || _bench_streaming "$tmp/odbc.ini"; } &&
    { echo; sed "s/^Port = .*/Port = $port/" "$tmp/odbc.ini"; } >> "$ODBCINI"
  local rc=$?
  rm -rf "$tmp"
  return $rc
}

# bench_tds_dsn DSN DATABASE PORT: one more data source in $ODBCINI through FreeTDS (tdsodbc) to
# the TDS stand-in on PORT of the loopback, with FreeTDS's own files beside it.
bench_tds_dsn() {
  local dsn=$1 db=$2 port=$3 driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so
  [ -f "$driver" ] || { echo "FreeTDS (libtdsodbc.so) not found" >&2; return 1; }
  grep -q '^\[FreeTDS\]' "$ODBCSYSINI/odbcinst.ini" ||
    printf '\n[FreeTDS]\nDriver = %s\n' "$driver" >> "$ODBCSYSINI/odbcinst.ini"
  printf '\n[%s]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = %s\nDatabase = %s\nTDS_Version = 7.4\n' \
    "$dsn" "$port" "$db" >> "$ODBCINI"
  [ -f "$ODBCSYSINI/freetds.conf" ] || printf '[global]\n' > "$ODBCSYSINI/freetds.conf"
  export FREETDSCONF="$ODBCSYSINI/freetds.conf"
}

# bench_streaming_dsn: every data source in $ODBCINI, and those bench_dsn adds after it, reads
# a result through a server-side cursor, 10 000 rows a fetch, instead of keeping the whole
# result in the client (psqlODBC's default); the cursor's plan is made for reading it all. Merge
# joins are left out: for a page of goods ("Twr_TwrID > :AID_ARTYKULU", the first 10 000) the
# planner merges each price's index from its first row, so that each page read all the prices
# before it (0.3 s for the first page of a million goods, 2.2 s for the 75th); nested loops seek
# each item's prices, so that every page costs the same.
bench_streaming_dsn() {
  export ZEM_BENCH_STREAMING=1
  _bench_streaming "$ODBCINI"
}
_bench_streaming() {
  sed -i '/^Database = /a UseDeclareFetch = 1\nFetch = 10000\nConnSettings = SET cursor_tuple_fraction = 1; SET enable_mergejoin = off' "$1"
}

# bench_wait_port PORT: until something listens on PORT of the loopback (a proxy just started),
# ten seconds at the most.
bench_wait_port() {
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# bench_optima DATABASE DSN SEED [COMPANY]: creates the Optima database and fills it with the
# company of the scale that bench_scale set, reached through the data source DSN for the
# pictures. COMPANY (default 0) marks the codes and names of one of several companies.
bench_optima() {
  local db=$1 dsn=$2 seed=$3 company=${4:-0}
  "$ZEM_ROOT/scripts/optima-db" create "$db"
  "$ZEM_BUILD/bench/bench_run" pictures "$dsn"
  psql -q -X -v ON_ERROR_STOP=1 -v seed="$seed" -v company="$company" -v goods="$goods" \
    -v contractors="$contractors" -v invoices="$invoices" -v invoice_lines="$invoice_lines" \
    -v docs="$docs" -v doc_lines="$doc_lines" -d "$db" -f "$ZEM_ROOT/bench/company.sql" >/dev/null
}

# bench_nemro PATH DSN LOGDIR: the reference Nemro database of bench_nemro_base with
# configuration 1 importing everything from DSN (bench_konfiguracja).
bench_nemro() {
  bench_nemro_base "$1"
  bench_konfiguracja "$1" 1 "$2" "$3"
}

# bench_nemro_base PATH: the reference Nemro database with the operators that Optima's operators
# match and the default contractor of receipts, and no configuration. With
# ZEM_FB_SYSDBA_PASSWORD set the database stores it, as a server needs.
bench_nemro_base() {
  local path=$1 i
  ZEM_NEMRO_SYSDBA_PASSWORD=${ZEM_FB_SYSDBA_PASSWORD:-} "$ZEM_ROOT/scripts/nemro-db" create "$path"
  {
    echo "INSERT INTO KONTRAHENT (IDKONTRAHENTA, SKROT, NAZWA) VALUES (2000000000, 'DETAL', 'Klient detaliczny');"
    for i in $(seq 1 10); do
      echo "INSERT INTO OPERATOR (IDOPERATORA, IMIENAZWISKO, EXXLOGIN) VALUES ($((1000000 + i)), 'Operator $i', 'OP$i');"
    done
    echo "COMMIT;"
  } | isql-fb -q -b -ch UTF8 "$path" >/dev/null
}

# bench_konfiguracja PATH ID DSN LOGDIR [VERSION BRANCH [DUE]]: the KONFIMPORT row ID importing
# everything from DSN (goods with six prices, pictures and descriptions, stock, contractors with
# their managers, contact persons, pro forma invoices, warehouse documents, both archivings;
# detailed log off) with its log files in LOGDIR, source version VERSION (default 1) and branch
# BRANCH (default -1). DUE=1 makes it due for zemctl run-due (due since 2000, every day).
bench_konfiguracja() {
  local path=$1 id=$2 dsn=$3 logs=$4 wersja=${5:-1} oddzial=${6:-"-1"} due=${7:-0} opcje akt
  local termin=NULL interwal=NULL
  mkdir -p "$logs"
  opcje=$(( (1<<1) | (1<<2) | (1<<3) | (1<<4) | (1<<7) | (1<<20) | (1<<21) | (1<<22) | (1<<25) |
            (1<<26) | (1<<29) | (1<<30) ))
  # The pictures and descriptions (bits 29 and 30) out, for the runs that say so.
  [ "${ZEM_BENCH_WITHOUT_PICTURES:-0}" = 1 ] && opcje=$(( opcje & ~((1<<29) | (1<<30)) ))
  akt=$(( (1<<0) | (1<<10) | (1<<16) ))
  [ "$due" = 1 ] && termin="'2000-01-01 00:00:00'" interwal="'1899-12-31 00:00:00'"
  isql-fb -q -b -ch UTF8 "$path" >/dev/null <<SQL
INSERT INTO KONFIMPORT (IDKONFIMPORT, NAZWA, SERWER, SCIEZKA, LOGIN, HASLO, OPCJE, OPCJEIMPORTU,
  OPCJEAKTUALIZACJI, KATALOG1, OKRESANALIZY, WERSJAZRODLA, IDODDZIALU, NAZWASKROTKON, INFOBLOB,
  DATANASTEPNEGO, INTERWALAUTOIMP)
VALUES ($id, 'Bench $id', '$dsn', '$dsn', '$PGUSER', '$PGPASSWORD', 0, $opcje, $akt, '$logs', 2,
  $wersja, $oddzial, 'DETAL',
  'C_CENY_IMPORT_DETAL=1,C_CENY_IMPORT_A=2,C_CENY_IMPORT_ZAKUP=3,C_CENY_IMPORT_B=4,C_CENY_IMPORT_C=5,C_CENY_IMPORT_D=6',
  $termin, $interwal);
COMMIT;
SQL
}
