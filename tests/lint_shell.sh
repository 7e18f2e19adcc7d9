#!/usr/bin/env bash
# The project's shell scripts through shellcheck: everything under scripts/ and bench/ that is a
# shell script (by its first line, or a library sourced by the others) and the package's
# maintainer scripts. Each finding is fixed or disabled where it stands, with its reason.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v shellcheck >/dev/null || { echo "SKIPPED: needs shellcheck"; exit 77; }
cd "$root"
mapfile -t files < <({
  grep -rlE '^#!.*(/|env )(ba|da)?sh\b' scripts bench
  ls scripts/lib/*.sh bench/*.sh debian/*.preinst debian/*.postinst debian/*.prerm debian/*.postrm 2>/dev/null
} | sort -u)
[ ${#files[@]} -ge 10 ] || { echo "FAILED: only ${#files[@]} shell scripts found"; exit 1; }
shellcheck --external-sources --source-path=SCRIPTDIR "${files[@]}" ||
  { echo "FAILED: shellcheck"; exit 1; }
echo "shellcheck: ${#files[@]} scripts clean"
