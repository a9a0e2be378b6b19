#!/usr/bin/env bash
# Runs a command beside a throw-away PostgreSQL 15 server: a new cluster in a temporary folder that
# listens on a Unix socket only (no port to collide with, and reachable from the end-to-end tests'
# network namespaces), removed when the command ends. The command gets
#   VELMOR_STANDIN_SCRATCH_SERVER   a database URL of that server (each stand-in started makes a database of its own there)
#   VELMOR_TEST_POSTGRES            the same URL, for tests that set a database up themselves
#   with-postgres.sh COMMAND [ARG...]
# The server refuses to run as root, so as root it runs as the system user "postgres". Every client
# is trusted, so the socket and its folder are its owner's only: root reaches them anyway, and without
# root the server runs as the caller itself.
set -euo pipefail
bin=${VELMOR_PG_BIN:-/usr/lib/postgresql/15/bin}
[[ -x "$bin/postgres" ]] || { echo "with-postgres: no PostgreSQL 15 in $bin (scripts/setup.sh installs it)" >&2; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/velmor-pg.XXXXXX")
as=()
if [[ $(id -u) == 0 ]]; then
  chown postgres: "$dir"
  as=(runuser -u postgres --)
fi
chmod 700 "$dir"
stop() {
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
# Stopped, it ends once the command has, through the EXIT trap above.
trap 'exit 130' INT
trap 'exit 143' TERM

"${as[@]}" "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
# Durability buys nothing in a cluster that ends with the command.
"${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -k $dir -c unix_socket_permissions=0700 -c max_connections=300 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
  start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }

url="postgres://postgres@localhost/postgres?host=$dir"
set +e
VELMOR_STANDIN_SCRATCH_SERVER=$url VELMOR_TEST_POSTGRES=$url "$@"
status=$?
exit $status
