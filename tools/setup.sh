#!/usr/bin/env bash
# Installs what building, testing and running velmora needs, from Debian's
# packages. Safe to repeat: it only calls apt-get when something is missing.
set -euo pipefail

packages="r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-roxygen2 r-cran-ks r-cran-mclust r-cran-jsonlite r-cran-mass r-cran-future r-cran-future.apply r-cran-progressr r-cran-rpart r-cran-knitr r-cran-rmarkdown r-cran-tibble r-cran-data.table pandoc qpdf make"
if [ "$#" -gt 0 ]; then packages="$packages $*"; fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  # shellcheck disable=SC2086
  $sudo_cmd apt-get install -y -qq --no-install-recommends $missing
fi
