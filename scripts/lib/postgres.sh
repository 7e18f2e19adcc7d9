# A private PostgreSQL 15 cluster for tests and the demo: its own data directory, socket and
# port under one directory, reachable over the loopback only, with password (scram)
# authentication and a random password. It stands in for the Optima SQL Server and is reached
# through ODBC (psqlODBC), so it also gets an ODBC driver and data source definition of its own;
# nothing is written into /etc.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# The PostgreSQL server refuses to run as root: as root the cluster belongs to "postgres".
_zem_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# The Unicode build of psqlODBC: texts travel as UTF-16 whatever the server's code page.
zem_pg_odbc_driver() {
  local f
  for f in /usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so /usr/lib/*/odbc/psqlodbcw.so \
           $(dpkg -L odbc-postgresql 2>/dev/null | grep '/psqlodbcw\.so$'); do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

# zem_pg_write_odbc DIR DSN DATABASE: odbcinst.ini and odbc.ini in DIR with the driver
# "PostgreSQL Unicode" and the data source DSN on the running cluster ($PGHOST, $PGPORT).
# No user name or password goes into the files: the program passes them when it connects.
zem_pg_write_odbc() {
  local dir=$1 dsn=$2 db=$3 driver
  driver=$(zem_pg_odbc_driver) || { echo "psqlODBC (psqlodbcw.so) not found" >&2; return 1; }
  mkdir -p "$dir"
  cat > "$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description = PostgreSQL ODBC driver (Unicode)
Driver = $driver
Debug = 0
CommLog = 0
INI
  cat > "$dir/odbc.ini" <<INI
[$dsn]
Driver = PostgreSQL Unicode
Servername = $PGHOST
Port = $PGPORT
Database = $db
SSLmode = disable
UseServerSidePrepare = 1
INI
}

# zem_pg_start DIR: initialises and starts the cluster; exports PGHOST, PGPORT, PGUSER,
# PGPASSWORD, ZEM_PG_DIR, ZEM_ODBC_PG_DRIVER and the ODBC environment (ODBCSYSINI, ODBCINI)
# with the data source "zem_optima" for the database of the same name (made by
# scripts/optima-db, not here).
zem_pg_start() {
  local dir=$1
  [ -x "$PG_BIN/initdb" ] || { echo "PostgreSQL 15 is not installed ($PG_BIN)" >&2; return 1; }
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir"
  chmod 755 "$dir"
  local port secret
  port=$(zem_free_port) || { echo "no free port" >&2; return 1; }
  secret=$(zem_random_secret)
  # The password reaches initdb through a file that only the cluster's owner can read.
  local pwfile="$dir/pwfile"
  ( umask 077; printf '%s\n' "$secret" > "$pwfile" )
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$pwfile"
  _zem_pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -U postgres --pwfile="$pwfile" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1
  local rc=$?
  rm -f "$pwfile"
  [ $rc -eq 0 ] || { cat "$dir/initdb.log" >&2; return 1; }
  _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" \
    start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGPASSWORD=$secret ZEM_PG_DIR=$dir
  export ZEM_ODBC_PG_DRIVER; ZEM_ODBC_PG_DRIVER=$(zem_pg_odbc_driver) || return 1
  local odbc="$dir/odbc"
  mkdir -p "$odbc"
  zem_pg_write_odbc "$odbc" zem_optima zem_optima || return 1
  export ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini
  zem_log "PostgreSQL server on 127.0.0.1:$port"
}

zem_pg_stop() {
  local dir=${1:-${ZEM_PG_DIR:-}}
  [ -n "$dir" ] && [ -f "$dir/data/postmaster.pid" ] || return 0
  _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
    _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  return 0
}
