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
# tools/setup.sh installs the project's own packages plus these; when apt
# cannot, the peers' installation below builds them from CRAN instead.
bash tools/setup.sh $debian ||
  echo "apt-get failed; the missing Debian packages will be built from CRAN."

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
