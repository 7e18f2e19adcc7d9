# shellcheck shell=bash
# Shared by the project's scripts: where things are, and installing what the project needs.

ZEM_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ZEM_BUILD="${ZEM_BUILD:-$ZEM_ROOT/build}"

# The Debian packages that building the programs and their Debian package needs
# (scripts/build-deps installs these alone).
ZEM_BUILD_PACKAGES=(
  g++ cmake make pkg-config
  libfmt-dev firebird-dev libfbclient2 unixodbc-dev libpq-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  build-essential dpkg-dev debhelper lintian
)

# Every Debian package the project builds, tests or runs with.
ZEM_PACKAGES=(
  "${ZEM_BUILD_PACKAGES[@]}"
  libgtest-dev libgmock-dev
  firebird3.0-server firebird3.0-utils
  unixodbc odbc-postgresql tdsodbc
  postgresql-15 postgresql-client-15
  clang libclang-rt-14-dev
  shellcheck mandoc man-db prometheus
  time
)

zem_log() { printf '== %s\n' "$*" >&2; }

# Installs the packages that are missing; "apt-get update" only when something is. Arguments
# are further packages, which no caller needs yet.
# shellcheck disable=SC2120
zem_ensure_packages() { zem_install_packages "${ZEM_PACKAGES[@]}" "$@"; }

# zem_install_packages PACKAGE...: those of the packages that are missing.
zem_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  zem_log "installing ${missing[*]}"
  # Packaged services must not start on their own: the scripts start private instances.
  local policy=/usr/sbin/policy-rc.d created_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"; created_policy=1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  local rc=$?
  [ $created_policy -eq 1 ] && rm -f "$policy"
  return $rc
}

# zem_build [TARGET...]: without targets, everything.
# shellcheck disable=SC2120
zem_build() {
  cmake -S "$ZEM_ROOT" -B "$ZEM_BUILD" -DCMAKE_BUILD_TYPE="${ZEM_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
  cmake --build "$ZEM_BUILD" -j "$(nproc)" "$@"
}

# A TCP port on the loopback that nothing listens on.
zem_free_port() {
  # Below the kernel's range for the local ports of outgoing connections: a port that one of
  # those holds does not answer the probe below, yet cannot be bound.
  local p low=32768 from
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  from=$(( low > 13024 ? low - 12000 : 1024 ))
  for _ in $(seq 1 200); do
    p=$(( from + RANDOM % (low - from) ))
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return 0; }
  done
  return 1
}

zem_random_secret() { head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16; }
