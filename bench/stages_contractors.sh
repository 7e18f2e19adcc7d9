#!/usr/bin/env bash
# Throughput of the operators, contractors and contact persons stages: a generated Optima of N
# contractors (default 50000) with a contact person for every contractor on average, imported in
# process into a new Nemro database opened embedded. Prints rows per second for each stage.
#
#   ZEM_BUILD=/path/to/build bench/stages_contractors.sh [N]
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$ZEM_ROOT/scripts/lib/postgres.sh"

n=${1:-50000}
zem_ensure_packages
zem_build >/dev/null

work=$(mktemp -d /tmp/zem-bench.XXXXXX)
chmod 755 "$work"
trap 'zem_pg_stop "$work/pg"; rm -rf "$work"' EXIT
zem_pg_start "$work/pg"
export ZEM_TEST_TMP="$work"
"$ZEM_BUILD/bench/bench_stages_contractors" "$n"
