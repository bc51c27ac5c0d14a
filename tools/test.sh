#!/usr/bin/env bash
# The whole test suite: installs what it needs, installs the package, runs the
# testthat suite, checks that man/ and NAMESPACE are up to date, then runs
# R CMD check --as-cran on the tarball the install built. Ends with one line
# of totals; the documentation check and R CMD check count as one test each.
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The install builds the tarball (with its vignette) once; the check below
# takes that same tarball.
VELMORA_TARBALL_DIR="$work" bash tools/install.sh || { echo "0 passed, 1 failed"; exit 1; }

Rscript tools/run-tests.R tests/testthat "$work/counts"
if [ -f "$work/counts" ]; then
  mapfile -t c <"$work/counts"
  passed=${c[0]}; failed=${c[1]}; skipped=${c[2]}
else
  passed=0; failed=1; skipped=0
fi

echo "== documentation"
if bash tools/check-docs.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

echo "== R CMD check"
export MAKEFLAGS="${MAKEFLAGS:--j2}"
# --as-cran without network: the remote incoming checks (CRAN's package
# lists, URLs) are switched off rather than left to time out. The shared
# object loses its debug information at installation, but keeps the symbol
# table that the check of compiled code reads. No LaTeX here, hence
# --no-manual.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
if (cd "$work" &&
    _R_CHECK_FORCE_SUGGESTS_=false R CMD check --as-cran --no-manual velmora_*.tar.gz >check.log 2>&1); then
  status=$(grep -E '^Status:' "$work/velmora.Rcheck/00check.log" || true)
else
  status="Status: ERROR"
fi
cat "$work"/check.log 2>/dev/null | grep -vE '^\* (checking|using|this is)' | tail -n 40
# Every NOTE, WARNING or ERROR with its explanation lines.
awk '/^\* /{show = ($0 ~ /(NOTE|WARNING|ERROR)$/)} show' "$work/velmora.Rcheck/00check.log" 2>/dev/null || true
if [ -f "$work/velmora.Rcheck/tests/testthat.Rout.fail" ]; then tail -n 60 "$work/velmora.Rcheck/tests/testthat.Rout.fail"; fi
echo "$status"
case "$status" in
  *ERROR*|*WARNING*) failed=$((failed + 1)); echo "R CMD check: failed" ;;
  *) passed=$((passed + 1)); echo "R CMD check: passed" ;;
esac

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
