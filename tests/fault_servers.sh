#!/usr/bin/env bash
# Private database servers for the fault tests, which stop, freeze and restart them by their
# process ids. Never the servers of scripts/test: other tests use those at the same time.
#
#   fault_servers.sh fb-start DIR | fb-restart DIR | fb-stop DIR
#   fault_servers.sh pg-start DIR | pg-restart DIR | pg-stop DIR
#
# A start writes DIR/env: the server's name and password as NAME=value lines. A restart brings
# the same server back on the same port over the data that the stopped one left behind.
set -uo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$ZEM_ROOT/scripts/lib/firebird.sh"
. "$ZEM_ROOT/scripts/lib/postgres.sh"

cmd=${1:?command}
dir=${2:?directory}

wait_port() {
  local i
  for i in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

case $cmd in
  fb-start)
    zem_fb_start "$dir" 2>/dev/null || exit 1
    ( umask 077
      printf 'ZEM_FB_SERVER=%s\nZEM_FB_SYSDBA_PASSWORD=%s\n' "$ZEM_FB_SERVER" \
        "$ZEM_FB_SYSDBA_PASSWORD" > "$dir/env" )
    ;;
  fb-restart)
    port=$(sed -n 's/^RemoteServicePort = //p' "$dir/root/firebird.conf")
    FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir" \
      setsid /usr/sbin/firebird -p "$port" >>"$dir/server.log" 2>&1 < /dev/null &
    echo $! > "$dir/server.pid"
    wait_port "$port"
    ;;
  fb-stop)
    zem_fb_stop "$dir"
    ;;
  pg-start)
    zem_pg_start "$dir" 2>/dev/null || exit 1
    ( umask 077
      printf 'PGHOST=%s\nPGPORT=%s\nPGUSER=%s\nPGPASSWORD=%s\n' "$PGHOST" "$PGPORT" "$PGUSER" \
        "$PGPASSWORD" > "$dir/env" )
    ;;
  pg-restart)
    port=$(sed -n 's/^PGPORT=//p' "$dir/env")
    # A killed cluster's processes take a moment to go; until then the start is refused.
    for _ in 1 2 3 4 5; do
      _zem_pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" \
        start >/dev/null 2>&1 && exit 0
      sleep 1
    done
    exit 1
    ;;
  pg-stop)
    zem_pg_stop "$dir"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
