#!/usr/bin/env bash
# Installs the CRAN peers of the benchmarks (kdevine and detpack for density
# accuracy, synthpop for synthetic data, missForest for imputation) and the
# CRAN packages they need into a library used only by the benchmarks. Debian's
# r-cran-* packages are taken where they exist; the rest is built from CRAN.
# Nothing here runs from `make test`.
#
#   bash bench/setup-peers.sh                 # all peers, library bench/lib (git-ignored)
#   bash bench/setup-peers.sh missForest      # only the peers named
#   VELMORA_BENCH_LIB=/some/dir bash bench/setup-peers.sh
#   VELMORA_BENCH_APT=0 bash bench/setup-peers.sh   # no apt-get: build all from CRAN
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${VELMORA_BENCH_LIB:-bench/lib}"
mkdir -p "$lib"

# Dependencies that Debian packages (the rest of kdevine's tree, such as
# VineCopula, kdecopula, qrng and cctools, only exists on CRAN), and mice,
# the imputation peer that Debian ships itself.
debian="r-cran-rcppeigen r-cran-foreach r-cran-doparallel r-cran-iterators \
r-cran-quadprog r-cran-pcapp r-cran-network r-cran-statnet.common \
r-cran-coda r-cran-mvtnorm r-cran-ks r-cran-mclust r-cran-mass \
r-cran-truncnorm r-cran-ggplot2 r-cran-plyr r-cran-randomforest \
r-cran-polspline r-cran-classint r-cran-proto r-cran-party \
r-cran-mice r-cran-ranger r-cran-itertools r-cran-dorng r-cran-rngtools \
r-cran-rdpack r-cran-rbibutils"
# tools/setup.sh installs the project's own packages plus these; when apt
# cannot (or is not wanted), the peers' installation below builds them from
# CRAN instead.
if [ "${VELMORA_BENCH_APT:-1}" != "0" ]; then
  bash tools/setup.sh $debian ||
    echo "apt-get failed; the missing Debian packages will be built from CRAN."
fi

all_peers="kdevine detpack synthpop missForest"
peers="${*:-$all_peers}"
for p in $peers; do
  case " $all_peers " in *" $p "*) ;; *) echo "unknown peer: $p (one of: $all_peers)" >&2; exit 2 ;; esac
done

VELMORA_PEERS="$peers" MAKEFLAGS="${MAKEFLAGS:--j1}" R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript -e '
lib <- .libPaths()[1]
want <- strsplit(Sys.getenv("VELMORA_PEERS"), " +")[[1]]
repos <- "https://cloud.r-project.org"
deps <- c("Depends", "Imports", "LinkingTo")
have <- function() rownames(installed.packages())

# synthpop reaches Rsolnp through mipfp. Rsolnp from 2.0 on is C++ that does
# not build against the RcppArmadillo Debian ships, so the last pure R release
# (1.16, from the CRAN archive) goes in first; install.packages() then takes
# it as satisfying the dependency and never asks for the current one.
if ("synthpop" %in% want && !"Rsolnp" %in% have()) {
  if (!"truncnorm" %in% have())
    install.packages("truncnorm", lib = lib, repos = repos, dependencies = deps)
  install.packages(paste0(repos, "/src/contrib/Archive/Rsolnp/Rsolnp_1.16.tar.gz"),
                   lib = lib, repos = NULL, type = "source")
}

# missForest (1.6) imports randomForest, ranger, foreach, iterators,
# itertools, doRNG and Rdpack, all of which Debian ships; without apt-get
# they are built from CRAN here like the rest.
need <- setdiff(want, have())
if (length(need)) {
  install.packages(need, lib = lib, repos = repos, dependencies = deps)
}
check <- c(want, if ("synthpop" %in% want) "Rsolnp")
ok <- vapply(check, requireNamespace, logical(1), quietly = TRUE)
if (!all(ok)) stop("could not install: ", paste(names(ok)[!ok], collapse = ", "))
for (p in check) cat(p, format(utils::packageVersion(p)), "\n")
'
