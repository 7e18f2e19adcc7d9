#!/usr/bin/env bash
# The alert shipped with the package (packaging/zemoptima.rules.yml) as Prometheus reads it,
# and its unit test: it fires 49 hours after the last success and not after 47.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v promtool >/dev/null || { echo "SKIPPED: needs promtool (package prometheus)"; exit 77; }
promtool check rules "$root/packaging/zemoptima.rules.yml" || { echo "FAILED: promtool check rules"; exit 1; }
promtool test rules "$root/packaging/zemoptima.rules.test.yml" || { echo "FAILED: promtool test rules"; exit 1; }
