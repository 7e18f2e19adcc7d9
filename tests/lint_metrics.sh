#!/usr/bin/env bash
# A run's figures for monitoring as Prometheus reads them ("promtool check metrics"): the file
# that a run of the built zemctl leaves in --metrics-dir, here a run that finds no Nemro
# database (status 2), and the file a later run replaces it with.
#
#   tests/lint_metrics.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:?usage: lint_metrics.sh BUILD_DIR}
command -v promtool >/dev/null || { echo "SKIPPED: needs promtool (package prometheus)"; exit 77; }
zemctl="$build/bin/zemctl"
[ -x "$zemctl" ] || { echo "FAILED: no $zemctl"; exit 1; }
# shellcheck source=../scripts/lib/common.sh
. "$root/scripts/lib/common.sh"

tmp=$(mktemp -d "${ZEM_TEST_TMP:-/tmp}/lint-metrics.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
port=$(zem_free_port)
fail=0
for n in 1 2; do
  rc=0
  "$zemctl" run --nemro "127.0.0.1/$port:$tmp/none.fdb" --config 7 --journal-dir "$tmp/journal" \
    --metrics-dir "$tmp" >"$tmp/run.log" 2>&1 || rc=$?
  [ $rc -eq 2 ] || { cat "$tmp/run.log"; echo "FAILED: run $n without a database: status $rc"; fail=1; }
  file="$tmp/zemoptima_config_7.prom"
  [ -f "$file" ] || { cat "$tmp/run.log"; echo "FAILED: run $n left no $file"; exit 1; }
  # promtool prints its findings and fails on an error; a finding of style is a line too.
  out=$(promtool check metrics < "$file" 2>&1) || { echo "$out"; cat "$file"; echo "FAILED: promtool check metrics (run $n)"; fail=1; continue; }
  [ -z "$out" ] || { echo "$out"; cat "$file"; echo "FAILED: promtool check metrics (run $n) has remarks"; fail=1; }
done
grep -q '^zemoptima_runs_total{config="7",status="2"} 2$' "$file" ||
  { cat "$file"; echo "FAILED: the second file does not count two runs"; fail=1; }
[ $fail -eq 0 ] && echo "promtool: the run's figures check clean"
exit $fail
