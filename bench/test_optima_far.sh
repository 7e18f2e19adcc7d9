#!/usr/bin/env bash
# Test of the benchmark's Optima far away: bench/run at the small scale, Nemro embedded only,
# with Optima 2 ms away through the latency proxy. The run through the proxy must leave the same
# Nemro content as the run with Optima reached directly (bench/run fails otherwise), the proxy
# must have carried the run's Optima connections and round trips, and the batching comparison
# must hold as before. Runs under scripts/test; bench/run starts its own PostgreSQL server.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/bench-optima-far.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The Firebird server of scripts/test is not this benchmark's: its databases are embedded.
rc=0
env -u ZEM_FB_SYSDBA_PASSWORD -u ZEM_FB_SERVER ZEM_BENCH_NO_BUILD=1 \
  "$ZEM_ROOT/bench/run" --scale small --skip-server --optima-latency 2 > "$tmp/out" 2> "$tmp/err" || rc=$?
fail() { cat "$tmp/out"; tail -20 "$tmp/err"; echo "FAILED: $*"; exit 1; }
[ $rc = 0 ] || fail "bench/run ended with $rc"
grep -q '^Nemro embedded, Optima 2 ms away, first full run' "$tmp/out" || fail "no table of the run"
grep -q '^Nemro content: the same [0-9]* rows as after the first embedded run' "$tmp/out" ||
  fail "no content check of the run"
connections=$(sed -n 's/^Optima through the proxy: \([0-9]*\) connections.*/\1/p' "$tmp/out")
# The company database and the configuration database at least.
[ "${connections:-0}" -ge 2 ] || fail "the proxy carried ${connections:-no} connections"
trips=$(awk '/^embedded +2 ms away/ { print $NF }' "$tmp/out")
[ "${trips:-0}" -gt 0 ] 2>/dev/null || fail "no Optima round trips counted"
grep -q '^Nemro content: a first full run with RozmiarPaczki' "$tmp/out" || fail "no batching check"
echo "Optima 2 ms away: the same content, $connections connections and $trips round trips through the proxy"
