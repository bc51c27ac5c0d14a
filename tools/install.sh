#!/usr/bin/env bash
# Installs the package from this checkout into R's default library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
MAKEFLAGS="${MAKEFLAGS:--j2}" R CMD INSTALL --preclean --no-multiarch . >install.log 2>&1 || { cat install.log; exit 1; }
rm -f install.log
echo "velmora installed."
