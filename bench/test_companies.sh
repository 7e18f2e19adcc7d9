#!/usr/bin/env bash
# Test of the benchmark of several companies in one Nemro server: bench/companies with three
# small companies. Every run, parallel and serial, must end normally and the Nemro rows after the
# parallel runs must be those after the serial runs: each company's own, with no row that joins
# two companies, and the dictionary entries the configurations share (concurrent first runs that
# meet at the same warehouse entry take one entry). Runs under scripts/test; bench/companies
# starts its own PostgreSQL and Firebird servers.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/bench-companies.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
rc=0
ZEM_BENCH_NO_BUILD=1 "$ZEM_ROOT/bench/companies" --scale small --companies 3 > "$tmp/out" 2> "$tmp/err" || rc=$?
fail() { cat "$tmp/out"; tail -20 "$tmp/err"; echo "FAILED: $*"; exit 1; }
[ $rc = 0 ] || fail "bench/companies ended with $rc"
for c in 1 2 3; do
  grep -Eq "^$c +0 +0\$" "$tmp/out" || fail "configuration $c did not end normally in both"
  grep -Eq "^company $c \(version $c\) +[1-9][0-9]* +[0-9]+ +identical\$" "$tmp/out" ||
    fail "company $c: not the same rows"
done
grep -q 'ROWS OF TWO COMPANIES' "$tmp/out" && fail "rows that join two companies"
grep -Eq '^shared \(dictionaries, template\) +[0-9]+ +[0-9]+ +identical$' "$tmp/out" ||
  fail "the shared rows differ"
echo "three companies: the same rows after the parallel and the serial runs"
