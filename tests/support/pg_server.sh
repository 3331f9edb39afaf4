#!/usr/bin/env bash
# A PostgreSQL 15 server of the tests' own: on a Unix socket in a new temporary directory, no
# TCP, run as an unprivileged user (postgres when started by root).
#   pg_server.sh start INFO [--durable] [--tls]
#                                         writes "host=DIR port=PORT user=postgres" to INFO
#     --durable                           a server that syncs (a benchmark's); else none does
#     --tls                               also on TCP at 127.0.0.1 and 127.0.0.2 on a free port
#                                         (the socket's port too), with ssl=on and a test CA made
#                                         here in DIR/tls: ca.crt and ca.key, and the server's
#                                         certificate for DNS:localhost and IP:127.0.0.1. Over TCP
#                                         only TLS is taken: a client certificate for members of
#                                         the role mirvane_cert (when it exists), else a password
#                                         (scram). INFO gets "tls=DIR/tls" too.
#   pg_server.sh stop INFO                stops it (stalled or not) and removes its directory
# Faults of a server that comes and goes (its data stays):
#   pg_server.sh down INFO                shuts the server down (fast: sessions are ended)
#   pg_server.sh up INFO                  starts it again
#   pg_server.sh stall INFO               stops every process of the server with SIGSTOP, the
#                                         backends serving open sessions included: a hung server
#   pg_server.sh resume INFO              lets them go on (SIGCONT)
#   pg_server.sh ssl INFO on|off          TLS on or off (a reload), back once new sessions see it
# Without a PostgreSQL 15 server installed, start writes "unavailable" and succeeds, so that the
# tests that need one say they are skipped.
set -euo pipefail
cmd="$1"; info="$2"; shift 2
durable=; tls=; state=
case "$cmd" in
start)
  for a in "$@"; do
    case "$a" in
    --durable) durable=1 ;;
    --tls) tls=1 ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
    esac
  done ;;
ssl) state="${1:-}" ;;
esac
bin=/usr/lib/postgresql/15/bin
port=55432

# From / when it is postgres: the caller's directory (a build in a private clone) is closed to it.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

# The server is a daemon that may outlive whoever started it (a test that crashed): it must not
# keep their open files, a lock such as mirvane-exclusive's above all.
close_inherited_files() {
  local fd n
  for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    [ "$n" -gt 2 ] 2>/dev/null && eval "exec $n>&-" 2>/dev/null
  done
  return 0
}

server_dir() { sed -n 's/^host=\([^ ]*\) .*/\1/p' "$info"; }
server_port() { sed -n 's/.* port=\([0-9]*\).*/\1/p' "$info"; }

# A test CA and the server's certificate signed by it, in $1; the private keys are the server
# user's alone, as the server demands.
make_tls() {
  local t="$1"
  mkdir -p "$t"
  {
    openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 3 \
      -subj "/CN=Mirvane test CA" -keyout "$t/ca.key" -out "$t/ca.crt" &&
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=localhost" \
      -keyout "$t/server.key" -out "$t/server.csr" &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$t/server.ext" &&
    openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 3 \
      -extfile "$t/server.ext" -out "$t/server.crt"
  } >"$t/openssl.log" 2>&1 || { cat "$t/openssl.log"; return 1; }
  chmod 600 "$t/ca.key" "$t/server.key"
  [ "$(id -u)" -ne 0 ] || chown -R postgres: "$t"
}

# TLS in the server's own configuration, where ALTER SYSTEM can switch it off again (an option
# on the command line would win over it); over TCP nothing but TLS.
configure_tls() {
  local d="$1/data" t="$1/tls"
  cat >> "$d/postgresql.conf" <<EOF
ssl = on
ssl_cert_file = '$t/server.crt'
ssl_key_file = '$t/server.key'
ssl_ca_file = '$t/ca.crt'
EOF
  cat > "$d/pg_hba.conf" <<EOF
local   all all                       trust
hostssl all +mirvane_cert 127.0.0.0/8 cert
hostssl all all           127.0.0.0/8 scram-sha-256
EOF
}

# The postmaster and every process it started, the postmaster first.
server_pids() {
  local pm s pid comm state ppid rest
  pm=$(head -n 1 "$(server_dir)/data/postmaster.pid")
  echo "$pm"
  for s in /proc/[0-9]*/stat; do
    read -r pid comm state ppid rest < "$s" 2>/dev/null || continue
    [ "$ppid" = "$pm" ] && echo "$pid"
  done
  return 0
}

case "$cmd" in
start|up) close_inherited_files ;;
esac

case "$cmd" in
start)
  if [ ! -x "$bin/initdb" ]; then
    echo "unavailable: $bin/initdb not installed (apt-get install postgresql-15)" > "$info"
    exit 0
  fi
  dir=$(mktemp -d /tmp/mirvane-pg.XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres: "$dir"
  as_server "$bin/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log"; exit 1; }
  extra=
  if [ -n "$tls" ]; then
    make_tls "$dir/tls" || exit 1
    configure_tls "$dir"
    extra=" tls=$dir/tls"
  fi
  # The tests' server needs no durability; a benchmark asks for a real one.
  nosync="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [ -z "$durable" ] || nosync=
  # A server on TCP takes a free port: other builds' servers may be running beside it.
  for try in $(seq 1 20); do
    if [ -n "$tls" ]; then
      port=$((20000 + RANDOM % 30000))
      opts="-k $dir -c listen_addresses=127.0.0.1,127.0.0.2 -p $port $nosync"
    else
      opts="-k $dir -c listen_addresses= -p $port $nosync"
    fi
    echo "$opts" > "$dir/options"
    as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$opts" start >/dev/null && break
    if [ -z "$tls" ] || [ "$try" -eq 20 ] || ! grep -q 'could not bind' "$dir/server.log"; then
      cat "$dir/server.log"; exit 1
    fi
  done
  echo "host=$dir port=$port user=postgres$extra" > "$info"
  echo "PostgreSQL 15 on $dir/.s.PGSQL.$port${tls:+ and on 127.0.0.1:$port with TLS}"
  ;;
stop)
  [ -f "$info" ] || exit 0
  dir=$(server_dir)
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    # One that is down has no pid file; a stalled one would never answer pg_ctl.
    if [ -f "$dir/data/postmaster.pid" ]; then
      for pid in $(server_pids); do kill -CONT "$pid" 2>/dev/null || true; done
      as_server "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    rm -rf "$dir"
  fi
  rm -f "$info"
  ;;
down)
  as_server "$bin/pg_ctl" -D "$(server_dir)/data" -m fast -w stop >/dev/null
  ;;
up)
  dir=$(server_dir)
  as_server "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$(cat "$dir/options")" start >/dev/null \
    || { tail -n 20 "$dir/server.log"; exit 1; }
  ;;
stall)
  # The postmaster first, so that it starts no new process meanwhile.
  for pid in $(server_pids); do kill -STOP "$pid"; done
  ;;
resume)
  for pid in $(server_pids); do kill -CONT "$pid"; done
  ;;
ssl)
  case "$state" in on|off) ;; *) echo "usage: $0 ssl INFO on|off" >&2; exit 2 ;; esac
  sql() { as_server "$bin/psql" -X -q -A -t -h "$(server_dir)" -p "$(server_port)" -U postgres -d postgres -c "$1"; }
  sql "ALTER SYSTEM SET ssl = $state" && sql "SELECT pg_reload_conf()" >/dev/null
  # The postmaster reads its configuration again a moment later; sessions started after that
  # see the new value.
  for _ in $(seq 1 100); do
    [ "$(sql 'SHOW ssl')" = "$state" ] && exit 0
    sleep 0.05
  done
  echo "ssl is still not $state" >&2; exit 1
  ;;
*)
  echo "usage: $0 start|stop|down|up|stall|resume|ssl INFO [--durable] [--tls] [on|off]" >&2; exit 2 ;;
esac
