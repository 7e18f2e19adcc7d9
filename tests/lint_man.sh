#!/usr/bin/env bash
# The manual pages as mandoc reads them: nothing above its style remarks (which only ask for
# shorter source lines).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v mandoc >/dev/null || { echo "SKIPPED: needs mandoc"; exit 77; }
shopt -s nullglob
pages=("$root"/packaging/*.[1-8])
[ ${#pages[@]} -ge 1 ] || { echo "FAILED: no manual page under packaging/"; exit 1; }
fail=0
for page in "${pages[@]}"; do
  out=$(mandoc -Tlint -W warning "$page" 2>&1) || true
  [ -z "$out" ] || { echo "$out"; echo "FAILED: mandoc -Tlint ${page#"$root"/}"; fail=1; }
done
[ $fail -eq 0 ] && echo "mandoc: ${#pages[@]} manual pages clean"
exit $fail
