#!/usr/bin/env bash
# Test of the benchmark of several companies in one Nemro server: bench/companies with three
# small companies. Every run, parallel and serial, must end normally and each company's own rows
# after the parallel runs must be those after the serial runs (with no row that joins two
# companies); the rows of no company (dictionary entries the configurations share) may differ,
# exit status 4 of bench/companies, which the test shows and lets pass: concurrent first runs
# each add the same warehouse entry, a finding of the Nemro dictionary procedure that this
# benchmark reports rather than an error of the runs. Runs under scripts/test; bench/companies
# starts its own PostgreSQL and Firebird servers.
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/bench-companies.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
rc=0
ZEM_BENCH_NO_BUILD=1 "$ZEM_ROOT/bench/companies" --scale small --companies 3 > "$tmp/out" 2> "$tmp/err" || rc=$?
fail() { cat "$tmp/out"; tail -20 "$tmp/err"; echo "FAILED: $*"; exit 1; }
[ $rc = 0 ] || [ $rc = 4 ] || fail "bench/companies ended with $rc"
for c in 1 2 3; do
  grep -Eq "^$c +0 +0\$" "$tmp/out" || fail "configuration $c did not end normally in both"
  grep -Eq "^company $c \(version $c\) +[1-9][0-9]* +[0-9]+ +identical\$" "$tmp/out" ||
    fail "company $c: not the same rows"
done
grep -q 'ROWS OF TWO COMPANIES' "$tmp/out" && fail "rows that join two companies"
[ $rc = 0 ] || sed -n '/^Differences/,$p' "$tmp/out"
echo "three companies: the same rows of each after the parallel and the serial runs (status $rc)"
