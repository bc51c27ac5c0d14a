#!/usr/bin/env bash
# Builds the documentation site with pkgdown into site/ (git-ignored): the
# home page from README.md, the reference with every example run, the
# getting-started vignette and the articles, and NEWS.md.
#
#   bash tools/site.sh [library]
#
# The package is installed first (tools/install.sh: into R's default library,
# or into the library given, or LIB), and pkgdown runs against that build, so
# it does not compile the package a second time. VELMORA_SITE_INSTALLED=1
# skips the installation and uses the velmora already in that library.
# The site is built offline: pkgdown is told not to look the package up on
# the package registries' sites for the home page's links.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${1:-${LIB:-}}"

bash tools/setup.sh r-cran-pkgdown
if [ "${VELMORA_SITE_INSTALLED:-0}" != 1 ]; then
  bash tools/install.sh "$lib"
fi

if [ -n "$lib" ]; then
  export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
fi
echo "== building the site"
Rscript -e 'options(pkgdown.internet = FALSE)
pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE)'
echo "site built: open site/index.html"
