#!/usr/bin/env bash
# Installs velmora from this checkout into a check's own library, or reuses
# the build already there when VELMORA_CHECK_INSTALLED=1.
#   bash tools/check-install.sh NAME LIBRARY LOGFILE
# NAME labels the verdict printed when the build fails.
set -uo pipefail
name=$1 lib=$2 log=$3
cd "$(dirname "$0")/.."

if [ "${VELMORA_CHECK_INSTALLED:-0}" = 1 ]; then
  echo "== using the velmora installed in $lib"
  exit 0
fi
echo "== installing velmora into $lib"
if ! MAKEFLAGS="${MAKEFLAGS:--j1}" R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "$name: FAILED (the package did not build)"
  exit 1
fi
