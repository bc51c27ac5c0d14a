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

bash tools/check-install.sh fuzz "$lib" "$lib/install.log" || exit 1

echo "== fuzzing"
R_LIBS="$lib" Rscript --vanilla tools/fuzz.R "$@"
