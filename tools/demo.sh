#!/usr/bin/env bash
# The main job: installs what it needs and the package, then runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
Rscript tools/demo.R
