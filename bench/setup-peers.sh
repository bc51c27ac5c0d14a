#!/usr/bin/env bash
# Installs the CRAN peers of the accuracy benchmark (kdevine, detpack) and the
# CRAN packages they need into a library used only by the benchmark. Debian's
# r-cran-* packages are taken where they exist; the rest is built from CRAN.
# Nothing here runs from `make test`.
#
#   bash bench/setup-peers.sh            # library bench/lib (git-ignored)
#   VELMORA_BENCH_LIB=/some/dir bash bench/setup-peers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${VELMORA_BENCH_LIB:-bench/lib}"
mkdir -p "$lib"

# Dependencies that Debian packages (the rest of kdevine's tree, such as
# VineCopula, kdecopula, qrng and cctools, only exists on CRAN).
debian="r-cran-rcppeigen r-cran-foreach r-cran-doparallel r-cran-iterators \
r-cran-quadprog r-cran-pcapp r-cran-network r-cran-statnet.common \
r-cran-coda r-cran-mvtnorm r-cran-ks r-cran-mclust r-cran-mass"
missing=""
for p in $debian; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  if pgrep -x apt-get >/dev/null || pgrep -x apt >/dev/null || pgrep -x dpkg >/dev/null; then
    echo "apt is busy; the missing Debian packages will be built from CRAN:$missing"
  else
    echo "Installing from Debian:$missing"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086
    $sudo_cmd apt-get install -y -qq --no-install-recommends $missing ||
      { $sudo_cmd apt-get update -qq &&
        $sudo_cmd apt-get install -y -qq --no-install-recommends $missing; } ||
      echo "apt-get failed; building the missing ones from CRAN instead."
  fi
fi

MAKEFLAGS="${MAKEFLAGS:--j1}" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e '
lib <- .libPaths()[1]
want <- c("kdevine", "detpack")
have <- rownames(installed.packages())
need <- setdiff(want, have)
if (length(need)) {
  install.packages(need, lib = lib, repos = "https://cloud.r-project.org",
                   dependencies = c("Depends", "Imports", "LinkingTo"))
}
ok <- vapply(want, requireNamespace, logical(1), quietly = TRUE)
if (!all(ok)) stop("could not install: ", paste(want[!ok], collapse = ", "))
for (p in want) cat(p, format(utils::packageVersion(p)), "\n")
'
