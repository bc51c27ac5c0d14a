# A prototype of the mixture base under the trees, built from the outside:
# map every column through the fitted mixture's Rosenblatt transform onto
# the unit cube, fit velmora there with the support [0, 1] in every column
# and no linear base, and add the mixture's log density (the log |Jacobian|)
# to the trees' log density. Compared on held-out rows with plain velmora,
# with the mixture alone, and with mclust's densityMclust (all covariance
# models, chosen by BIC).
#
# These sets are recorded to a fixed step (0.1 mm, whole minutes, ...), so
# their values are heavily tied, and a continuous fit that puts spikes on
# the recorded values scores without bound on held-out rows that repeat
# them. The runs therefore spread each value uniformly over its recording
# cell (the smallest gap between distinct values of its column) before the
# split, with the seed; "--raw" scores the tied data as they are.
#
# Each set is split 70/30 at random; the score is the mean held-out log
# density, averaged over the seeds (the split and every fit use the seed).
#
# Run from the package root with velmora installed:
#   Rscript bench/mixture-trees.R
#   Rscript bench/mixture-trees.R --seeds=1:5
#   Rscript bench/mixture-trees.R --raw

# Results, `Rscript bench/mixture-trees.R` (seeds 1 to 3; G is the mean
# number of mixture components):
#
#   data       n  d  velmora  mixture  mixture+trees  mclust   G
#   banknote 200  6   -4.496   -3.888         -3.887  -3.746   2
#   crabs    200  5   -7.350   -7.325         -7.286  -6.777   2
#   diabetes 145  3  -16.752  -16.758        -16.787 -16.799   3
#   faithful 272  2   -4.278   -4.216         -4.169  -4.227   2
#
# With --raw the tied values dominate: plain velmora scores 185.8 on
# banknote and -2.73 on faithful against -4.43 and -4.26 for the mixture.

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
vi <- velmora_internals(c("fit_mixture_part", "mixture_forward"))
fit_mixture_part <- vi$fit_mixture_part
mixture_forward <- vi$mixture_forward

args <- commandArgs(trailingOnly = TRUE)
hit <- grep("^--seeds=", args, value = TRUE)
seeds <- if (length(hit)) eval(parse(text = sub("^--seeds=", "", hit))) else 1:3
raw <- "--raw" %in% args

spread <- function(x) {
  step <- apply(x, 2L, function(v) min(diff(sort(unique(v)))))
  x + sweep(matrix(runif(length(x)), nrow(x)) - 0.5, 2L, step, "*")
}

sets <- list(
  banknote = as.matrix(mclust::banknote[, -1]),
  crabs = as.matrix(MASS::crabs[, 4:8]),
  diabetes = as.matrix(mclust::diabetes[, -1]),
  faithful = as.matrix(datasets::faithful)
)

score_one <- function(x, seed) {
  set.seed(seed)
  if (!raw) x <- spread(x)
  train <- sample(nrow(x), round(0.7 * nrow(x)))
  xt <- x[train, , drop = FALSE]
  xh <- x[-train, , drop = FALSE]
  d <- ncol(x)
  plain <- suppressMessages(velmora(xt))
  part <- fit_mixture_part(xt, seq_len(d))
  zt <- mixture_forward(xt, part)$z
  fh <- mixture_forward(xh, part)
  colnames(zt) <- colnames(fh$z) <- colnames(x)
  trees <- velmora(zt, support = cbind(rep(0, d), rep(1, d)), base = "none")
  mc <- mclust::densityMclust(xt, verbose = FALSE, plot = FALSE)
  c(
    velmora = mean(predict(plain, xh)),
    mixture = mean(fh$log_det),
    mixture_trees = mean(predict(trees, fh$z) + fh$log_det),
    mclust = mean(log(predict(mc, xh))),
    G = length(part$weights)
  )
}

res <- do.call(rbind, lapply(names(sets), function(name) {
  s <- t(vapply(seeds, function(seed) score_one(sets[[name]], seed), numeric(5)))
  data.frame(data = name, n = nrow(sets[[name]]), d = ncol(sets[[name]]),
             t(colMeans(s)))
}))
print(res, row.names = FALSE, digits = 4)
