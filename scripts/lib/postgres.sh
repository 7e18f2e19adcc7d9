# shellcheck shell=bash
# A private PostgreSQL 15 cluster for tests, the demo and an administrator's trial
# (scripts/optima-standin): its own data directory, socket and port under one directory,
# reachable over the loopback only, with password (scram) authentication and a random password.
# It stands in for the Optima SQL Server and is reached through ODBC (psqlODBC); for the tests it
# also gets an ODBC driver and data source definition of its own. Nothing is written into /etc.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

# The PostgreSQL server refuses to run as root: as root the cluster belongs to "postgres".
_zem_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    # From a folder that "postgres" may enter (root's own is not): the paths are absolute.
    ( cd / && runuser -u postgres -- "$@" )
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

# The stand-in keeps its port and password here, readable by the cluster's owner only, so that
# it starts again after a stop or a reboot with the same ones (the data source and the
# KONFIMPORT row that name them stay right).
zem_pg_conf() { echo "$1/optima-standin.conf"; }

# zem_pg_value DIR NAME: a value of the stand-in's file (port, user, password).
zem_pg_value() {
  sed -n "s/^$2=//p" "$(zem_pg_conf "$1")" 2>/dev/null | head -1
}

# Running: its postmaster is alive and its port answers (a pid that is not yet reaped looks
# alive to pg_ctl).
zem_pg_running() {
  local dir; dir=$(realpath -m -- "$1")
  [ -f "$dir/data/postmaster.pid" ] &&
    _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 &&
    (exec 3<>"/dev/tcp/127.0.0.1/$(zem_pg_value "$dir" port)") 2>/dev/null
}

# zem_pg_up DIR: the cluster of DIR, running. A new DIR is initialised on a free port with a
# random password, both kept in its file; an existing one is started on its own port. Exports
# nothing and prints nothing on standard output.
zem_pg_up() {
  local dir; dir=$(realpath -m -- "$1")
  [ -x "$PG_BIN/initdb" ] || { echo "PostgreSQL 15 is not installed ($PG_BIN)" >&2; return 1; }
  local conf; conf=$(zem_pg_conf "$dir")
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    if [ -e "$dir/data" ] && [ -n "$(ls -A "$dir/data" 2>/dev/null)" ]; then
      echo "$dir/data is not empty and holds no PostgreSQL cluster" >&2; return 1
    fi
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
    ( umask 077; printf 'port=%s\nuser=postgres\npassword=%s\n' "$port" "$secret" > "$conf" )
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$conf"
  elif [ ! -f "$conf" ]; then
    echo "$dir holds a PostgreSQL cluster without its $(basename "$conf"): start it yourself or remove $dir" >&2
    return 1
  fi
  zem_pg_running "$dir" && return 0
  local port; port=$(zem_pg_value "$dir" port)
  [ -n "$port" ] || { echo "$conf names no port" >&2; return 1; }
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "port $port of 127.0.0.1, which the stand-in in $dir uses, is taken by another program" >&2
    return 1
  fi
  # The server's own log file grows by its start and stop lines only; it is read only after
  # pg_ctl has ended.
  [ -f "$dir/server.log" ] || { : > "$dir/server.log"; [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/server.log"; }
  # shellcheck disable=SC2094
  _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" \
    start >/dev/null 2>>"$dir/server.log" || { tail -n 20 "$dir/server.log" >&2; return 1; }
}

# zem_pg_start DIR: zem_pg_up, then exports PGHOST, PGPORT, PGUSER, PGPASSWORD, ZEM_PG_DIR,
# ZEM_ODBC_PG_DRIVER and the ODBC environment (ODBCSYSINI, ODBCINI) with the data source
# "zem_optima" for the database of the same name (made by scripts/optima-db, not here). For the
# tests, the demo and the benchmarks, whose shells are their own; an administrator uses
# scripts/optima-standin, which leaves the shell it is called from as it was.
zem_pg_start() {
  local dir; dir=$(realpath -m -- "$1")
  zem_pg_up "$dir" || return 1
  export PGHOST=127.0.0.1 PGPORT PGUSER PGPASSWORD ZEM_PG_DIR=$dir
  PGPORT=$(zem_pg_value "$dir" port)
  PGUSER=$(zem_pg_value "$dir" user)
  PGPASSWORD=$(zem_pg_value "$dir" password)
  export ZEM_ODBC_PG_DRIVER; ZEM_ODBC_PG_DRIVER=$(zem_pg_odbc_driver) || return 1
  local odbc="$dir/odbc"
  mkdir -p "$odbc"
  zem_pg_write_odbc "$odbc" zem_optima zem_optima || return 1
  export ODBCSYSINI=$odbc ODBCINI=$odbc/odbc.ini
  zem_log "PostgreSQL server on 127.0.0.1:$PGPORT"
}

zem_pg_stop() {
  local dir=${1:-${ZEM_PG_DIR:-}}
  [ -n "$dir" ] && [ -f "$dir/data/postmaster.pid" ] || return 0
  dir=$(realpath -m -- "$dir")
  _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
    _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  return 0
}
