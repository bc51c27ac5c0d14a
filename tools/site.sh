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
# the package registries' sites for the home page's links. It also works
# offline: the scripts and fonts pkgdown loads from CDNs ship in
# pkgdown/assets/ (pkgdown/templates/head.html points at them), and the
# search index is written a second time as a script, search.js, which a
# page opened from disk can load where it cannot fetch search.json.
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

# pkgdown 2.0.7 runs each page's examples on a PNG device opened under the
# device's default name, Rplot%03d.png, in reference/, and saves the plots
# again under the topic's name for the page: the Rplot files are left over,
# one per plot of the page with the most plots, and nothing links to them.
rm -f site/reference/Rplot[0-9][0-9][0-9].png
{ printf 'window.pkgdownSearchIndex = '; cat site/search.json; printf ';\n'; } \
  > site/search.js
echo "site built: open site/index.html"
