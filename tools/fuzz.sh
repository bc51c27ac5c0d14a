#!/usr/bin/env bash
# Long fuzz run of the post-fit routines with random malformed models, points,
# supports and sizes; see tools/fuzz.R. Arguments are passed on to it:
#   bash tools/fuzz.sh [cases] [first_seed] [batch_size]
#
# Environment: VELMORA_CHECK_INSTALLED=1  use the velmora already installed in
#                VELMORA_CHECK_LIB instead of building it again
#              VELMORA_CHECK_LIB  library to install into (default check/lib-fuzz)
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh time || exit 1

lib=${VELMORA_CHECK_LIB:-check/lib-fuzz}
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)

if [ "${VELMORA_CHECK_INSTALLED:-0}" = 1 ]; then
  echo "== using the velmora installed in $lib"
else
  echo "== installing velmora into $lib"
  if ! MAKEFLAGS="${MAKEFLAGS:--j1}" R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$lib/install.log" 2>&1; then
    tail -n 40 "$lib/install.log"
    echo "fuzz: FAILED (the package did not build)"
    exit 1
  fi
fi

echo "== fuzzing"
R_LIBS="$lib" Rscript --vanilla tools/fuzz.R "$@"
