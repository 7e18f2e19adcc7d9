# shellcheck shell=bash
# A private Firebird server for tests and the demo: its own root, security database, lock
# directory and port, all under one temporary directory, on the loopback only.

# zem_fb_lib: the server's library directory. Looked up when a server starts, not when this file
# is read: on a fresh machine the scripts read it before they install Firebird.
zem_fb_lib() {
  local lib=/usr/lib/x86_64-linux-gnu/firebird/3.0 engine
  if [ ! -d "$lib" ]; then
    engine=$(dpkg -L firebird3.0-server-core 2>/dev/null | grep '/plugins/libEngine12.so$' | head -1)
    [ -n "$engine" ] || { echo "Firebird 3 server is not installed" >&2; return 1; }
    lib=$(dirname "$(dirname "$engine")")
  fi
  echo "$lib"
}

# zem_fb_start DIR: starts the server; exports ZEM_FB_SERVER (host/port for database names),
# ZEM_FB_SYSDBA_PASSWORD, ZEM_FB_DIR.
zem_fb_start() {
  local dir=$1 FB_LIB
  FB_LIB=$(zem_fb_lib) || return 1
  mkdir -p "$dir/root" "$dir/lock"
  local p
  for p in plugins UDF firebird.msg; do ln -sfn "$FB_LIB/$p" "$dir/root/$p"; done
  # The engine will not load the character sets through a linked directory: copy them.
  mkdir -p "$dir/root/intl"
  cp -L "$FB_LIB/intl/libfbintl.so" "$FB_LIB/intl/fbintl.conf" "$dir/root/intl/" || return 1
  cp /etc/firebird/3.0/plugins.conf "$dir/root/plugins.conf"
  : > "$dir/root/databases.conf"
  local port; port=$(zem_free_port) || { echo "no free port" >&2; return 1; }
  cat > "$dir/root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
UdfAccess = None
IpcName = zem_fb_$port
CONF
  export ZEM_FB_SYSDBA_PASSWORD; ZEM_FB_SYSDBA_PASSWORD=$(zem_random_secret)
  FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" isql-fb -q -user SYSDBA >/dev/null <<SQL || return 1
CREATE DATABASE '$dir/security3.fdb';
CREATE USER SYSDBA PASSWORD '$ZEM_FB_SYSDBA_PASSWORD';
COMMIT;
SQL
  FIREBIRD="$dir/root" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir" \
    setsid /usr/sbin/firebird -p "$port" >"$dir/server.log" 2>&1 < /dev/null &
  echo $! > "$dir/server.pid"
  for _ in $(seq 1 50); do
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
    sleep 0.1
  done
  export ZEM_FB_SERVER="127.0.0.1/$port" ZEM_FB_DIR="$dir"
  zem_log "Firebird server on 127.0.0.1:$port"
}

zem_fb_stop() {
  local dir=${1:-$ZEM_FB_DIR}
  [ -n "$dir" ] && [ -f "$dir/server.pid" ] || return 0
  local pid; pid=$(cat "$dir/server.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  rm -f "$dir/server.pid"
}
