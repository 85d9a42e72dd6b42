#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster on loopback for the tests: started in a temporary folder,
# stopped and removed after, found through QZ_TEST_PG.
#
#   pg_cluster.sh start STATE [--no-tls]  initdb + start; STATE (a file) records where it lives;
#                                         prints what env prints
#   pg_cluster.sh env STATE               prints export lines for QZ_TEST_PG and QZ_TEST_PG_CA
#   pg_cluster.sh exec STATE CMD [ARG..]  runs CMD with those variables set
#   pg_cluster.sh kill STATE              stops it at once (as a crash would), keeps its data
#   pg_cluster.sh restart STATE           starts a killed cluster again on the same port
#   pg_cluster.sh stop STATE              stops it and removes everything, STATE included
#
# The superuser qztest is trusted on the socket and on 127.0.0.1 only; every other role logs in
# with SCRAM-SHA-256. With TLS (the default when openssl is there) the server offers a self-signed
# certificate for 127.0.0.1 and localhost, which QZ_TEST_PG_CA names for sslmode=verify-full.
# initdb refuses to run as root, so as root the cluster belongs to the user postgres (made as a
# system user when missing).
set -euo pipefail

PG_BIN=${QZ_PG_BIN:-/usr/lib/postgresql/15/bin}
SUPERUSER=qztest

die() {
  echo "pg_cluster.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '5,11s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

owner() {
  if [ "$(id -u)" -ne 0 ]; then
    id -un
    return
  fi
  if ! getent passwd postgres >/dev/null; then
    useradd --system --user-group --home-dir /var/lib/postgresql --shell /bin/sh postgres
  fi
  echo postgres
}

# as_owner CMD...: runs CMD as the cluster's owner, in a folder that user may enter.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u "$OWNER" -- "$@")
  else
    (cd / && "$@")
  fi
}

# The folder that STATE names, checked to be one this script made.
cluster_dir() {
  [ -f "$STATE" ] || die "no cluster recorded in $STATE"
  local dir
  dir=$(head -n 1 "$STATE")
  case "$dir" in
    /tmp/qz-pg.*) ;;
    *) die "$STATE does not name a cluster folder" ;;
  esac
  [ -d "$dir/data" ] || die "cluster folder $dir is gone"
  echo "$dir"
}

free_port() {
  local port used
  used=$(ss -Htan 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    grep -qx "$port" <<<"$used" || {
      echo "$port"
      return
    }
  done
  die "no free port found"
}

make_certificate() {
  local tls=$1
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$tls/server.key" -out "$tls/server.crt" 2>/dev/null ||
    die "openssl could not make the test certificate"
  chmod 600 "$tls/server.key"
}

conninfo() {
  local dir=$1
  echo "host=127.0.0.1 port=$(cat "$dir/port") dbname=postgres user=$SUPERUSER"
}

# pg_ctl start on the recorded port; 0 when the server accepts connections.
launch() {
  local dir=$1
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $(cat "$dir/port")" start >/dev/null 2>&1
}

start() {
  local tls=1
  [ "${1:-}" = --no-tls ] && tls=0
  [ -x "$PG_BIN/initdb" ] || die "PostgreSQL 15 is not installed ($PG_BIN/initdb missing)"
  # A cluster that an interrupted run left behind goes first.
  stop
  ((tls == 0)) || command -v openssl >/dev/null || tls=0
  local dir
  dir=$(mktemp -d /tmp/qz-pg.XXXXXX)
  echo "$dir" >"$STATE"
  mkdir -p "$dir/run"
  if ((tls)); then
    make_certificate "$dir/tls"
  fi
  chown -R "$OWNER" "$dir"
  chmod 755 "$dir"
  as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$SUPERUSER" -E UTF8 --locale=C \
    --auth-local=trust --auth-host=trust >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    die "initdb failed"
  }
  cat >"$dir/data/pg_hba.conf" <<HBA
# Only the test superuser is trusted, and only from this machine; every other role needs SCRAM.
local all $SUPERUSER trust
host  all $SUPERUSER 127.0.0.1/32 trust
local all all scram-sha-256
host  all all 127.0.0.1/32 scram-sha-256
HBA
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "unix_socket_directories = '$dir/run'"
    echo "password_encryption = 'scram-sha-256'"
    echo "max_connections = 200"
    # A throwaway cluster: nothing has to survive a crash of the machine.
    echo "fsync = off"
    echo "synchronous_commit = off"
    echo "full_page_writes = off"
    if ((tls)); then
      echo "ssl = on"
      echo "ssl_cert_file = '$dir/tls/server.crt'"
      echo "ssl_key_file = '$dir/tls/server.key'"
    fi
  } >>"$dir/data/postgresql.conf"
  local tries=0
  while :; do
    free_port >"$dir/port"
    launch "$dir" && break
    tries=$((tries + 1))
    if ((tries >= 5)); then
      cat "$dir/server.log" >&2 || true
      die "the server did not start"
    fi
  done
  env_lines "$dir"
}

env_lines() {
  local dir=$1
  echo "export QZ_TEST_PG='$(conninfo "$dir")'"
  if [ -f "$dir/tls/server.crt" ]; then
    echo "export QZ_TEST_PG_CA='$dir/tls/server.crt'"
  fi
}

stop() {
  [ -f "$STATE" ] || return 0
  local dir
  dir=$(head -n 1 "$STATE")
  case "$dir" in
    /tmp/qz-pg.*)
      if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
          as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
      fi
      rm -rf "$dir"
      ;;
  esac
  rm -f "$STATE"
}

cmd=${1:-}
[ $# -ge 2 ] || usage
STATE=$2
shift 2
OWNER=$(owner)
case "$cmd" in
  start)
    # A failed start leaves nothing behind.
    trap 'status=$?; ((status == 0)) || stop; exit $status' EXIT
    start "$@"
    ;;
  env)
    env_lines "$(cluster_dir)"
    ;;
  exec)
    [ $# -ge 1 ] || usage
    dir=$(cluster_dir)
    eval "$(env_lines "$dir")"
    exec "$@"
    ;;
  kill)
    dir=$(cluster_dir)
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null
    ;;
  restart)
    dir=$(cluster_dir)
    launch "$dir" || {
      cat "$dir/server.log" >&2
      die "the server did not start again"
    }
    ;;
  stop)
    stop
    ;;
  *)
    usage
    ;;
esac
