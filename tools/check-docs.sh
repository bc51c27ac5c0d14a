#!/usr/bin/env bash
# Fails when man/ or NAMESPACE differ from what roxygen2 makes of the R
# sources. Regenerates them in a temporary copy, so the checkout is never
# changed; run `make document` to bring them up to date.
set -uo pipefail
cd "$(dirname "$0")/.."
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -R DESCRIPTION NAMESPACE R man "$copy"/
if ! Rscript tools/document.R "$copy" >"$copy/roxygen.log" 2>&1; then
  cat "$copy/roxygen.log"
  echo "documentation: roxygen2 failed"
  exit 1
fi
if diff -r -u man "$copy/man" && diff -u NAMESPACE "$copy/NAMESPACE"; then
  echo "documentation: up to date"
else
  echo "documentation: stale; run 'make document' and commit man/ and NAMESPACE"
  exit 1
fi
