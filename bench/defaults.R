# Chooses the default tuning values of velmora() by measurement.
#
# Every setting of a small grid is fitted to the training part of each data
# set and scored by its mean log density on the held-out part (the same split
# for every method), next to ks::kde and mclust::densityMclust on the same
# split. Prints a Markdown table.
#
# Run from the package root with velmora installed:
#   Rscript bench/defaults.R              # full grid
#   Rscript bench/defaults.R quick        # two settings, for a smoke test
suppressPackageStartupMessages({
  library(velmora)
})

args <- commandArgs(trailingOnly = TRUE)
quick <- "quick" %in% args
n_seeds <- if (quick) 1L else 3L

# ---- data sets ---------------------------------------------------------------

mixture_2d <- function(n) {
  k <- sample(3L, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  mu <- rbind(c(0, 0), c(3, 3), c(-2, 4))
  z <- matrix(stats::rnorm(2L * n), n, 2L)
  z[k == 2L, 2L] <- 0.9 * z[k == 2L, 1L] + sqrt(1 - 0.81) * z[k == 2L, 2L]
  x <- z * c(1, 0.6, 0.4)[k] + mu[k, ]
  colnames(x) <- c("x1", "x2")
  x
}

dens_mixture_2d <- function(x) {
  comp <- function(x, mu, s, rho) {
    a <- (x[, 1] - mu[1]) / s
    b <- (x[, 2] - mu[2]) / s
    exp(-(a^2 - 2 * rho * a * b + b^2) / (2 * (1 - rho^2))) /
      (2 * pi * s^2 * sqrt(1 - rho^2))
  }
  0.5 * comp(x, c(0, 0), 1, 0) + 0.3 * comp(x, c(3, 3), 0.6, 0.9) +
    0.2 * comp(x, c(-2, 4), 0.4, 0)
}

# Five variables: a two-cluster Gaussian pair, a skewed (exponential)
# variable that depends on the cluster, and two independent uniforms.
mixture_5d <- function(n) {
  k <- stats::rbinom(n, 1L, 0.4)
  x <- cbind(
    x1 = stats::rnorm(n, ifelse(k == 1L, 2, -1), 0.7),
    x2 = stats::rnorm(n, ifelse(k == 1L, -1, 1), 0.7),
    x3 = stats::rexp(n, ifelse(k == 1L, 1, 3)),
    x4 = stats::runif(n),
    x5 = stats::runif(n, -2, 2)
  )
  x
}

dens_mixture_5d <- function(x) {
  f <- function(k, p) {
    p * stats::dnorm(x[, 1], if (k) 2 else -1, 0.7) *
      stats::dnorm(x[, 2], if (k) -1 else 1, 0.7) *
      stats::dexp(x[, 3], if (k) 1 else 3)
  }
  (f(TRUE, 0.4) + f(FALSE, 0.6)) * stats::dunif(x[, 4]) *
    stats::dunif(x[, 5], -2, 2)
}

# The real data sets are recorded on a grid (whole minutes, whole counts,
# zeros from the instruments). Held-out points then repeat training values
# exactly, and a density that piles mass on those atoms scores without bound,
# which says nothing about smooth density estimation. Spread every value
# uniformly over its recording cell: the cell width is 1 for a column of whole
# numbers, else the smallest gap between distinct values.
dequantize <- function(x) {
  for (j in seq_len(ncol(x))) {
    v <- x[, j]
    width <- if (all(v == round(v))) 1 else min(diff(sort(unique(v))))
    x[, j] <- v + stats::runif(length(v), -width / 2, width / 2)
  }
  x
}

load_data <- function() {
  set.seed(20240601)
  data(GvHD, package = "mclust", envir = environment())
  data(hsct, package = "ks", envir = environment())
  gvhd <- as.matrix(GvHD.pos)
  hsct_x <- as.matrix(hsct[hsct$subject == 5L, 1:4])
  storage.mode(hsct_x) <- "double"
  list(
    faithful = list(x = dequantize(as.matrix(faithful))),
    geyser = list(x = dequantize(as.matrix(MASS::geyser))),
    GvHD.pos = list(x = dequantize(gvhd[sample(nrow(gvhd), 3000L), ])),
    hsct = list(x = dequantize(hsct_x[sample(nrow(hsct_x), 3000L), ])),
    mix2d = list(x = mixture_2d(2000L), density = dens_mixture_2d),
    mix5d = list(x = mixture_5d(3000L), density = dens_mixture_5d)
  )
}

# ---- settings ----------------------------------------------------------------

base <- list(
  split_prob = 0.9, lr_decay = 0.25, max_depth = 10L,
  n_trees_marginal = 20L, n_trees_joint = 200L, learning_rate = 0.1,
  min_obs = 10L, n_bins = 32L, train_fraction = 0.9,
  improvement_threshold = 0, window_size = 10L
)

# One change at a time from the base setting.
changes <- list(
  base = list(),
  `learning_rate 0.05` = list(learning_rate = 0.05),
  `learning_rate 0.2` = list(learning_rate = 0.2),
  `n_bins 16` = list(n_bins = 16L),
  `n_bins 64` = list(n_bins = 64L),
  `max_depth 5` = list(max_depth = 5L),
  `max_depth 20` = list(max_depth = 20L),
  `split_prob 0.5` = list(split_prob = 0.5),
  `lr_decay 0` = list(lr_decay = 0),
  `lr_decay 0.5` = list(lr_decay = 0.5),
  `budgets 40/500` = list(n_trees_marginal = 40L, n_trees_joint = 500L),
  `budgets 10/100` = list(n_trees_marginal = 10L, n_trees_joint = 100L),
  `min_obs 5` = list(min_obs = 5L),
  `min_obs 20` = list(min_obs = 20L),
  `train_fraction 0.8` = list(train_fraction = 0.8),
  `window_size 5` = list(window_size = 5L)
)
if (quick) changes <- changes[1:2]

# ---- scoring -----------------------------------------------------------------

split_data <- function(x) {
  set.seed(1L)
  test <- sample(nrow(x), round(nrow(x) / 4))
  list(train = x[-test, , drop = FALSE], test = x[test, , drop = FALSE])
}

score_velmora <- function(parts, support, setting) {
  vals <- times <- numeric(n_seeds)
  for (seed in seq_len(n_seeds)) {
    set.seed(seed)
    args <- utils::modifyList(base, setting)
    t0 <- proc.time()[["elapsed"]]
    fit <- do.call(velmora, c(list(parts$train, support = support), args))
    times[seed] <- proc.time()[["elapsed"]] - t0
    vals[seed] <- mean(predict(fit, parts$test))
  }
  c(loglik = mean(vals), time = mean(times))
}

score_kde <- function(parts) {
  if (ncol(parts$train) > 6L) {
    return(c(loglik = NA, time = NA))
  }
  t0 <- proc.time()[["elapsed"]]
  train <- parts$train
  # Plug-in bandwidth selection on a few thousand rows in 4-d takes minutes;
  # above two variables select it on 500 rows and rescale by the
  # n^(-2 / (d + 4)) rate of the optimal bandwidth matrix.
  if (ncol(train) > 2L && nrow(train) > 500L) {
    set.seed(2L)
    h <- ks::Hpi(train[sample(nrow(train), 500L), ])
    h <- h * (500 / nrow(train))^(2 / (ncol(train) + 4))
  } else {
    h <- ks::Hpi(train)
  }
  est <- ks::kde(train, H = h, eval.points = parts$test)$estimate
  c(
    loglik = mean(log(est)),
    time = proc.time()[["elapsed"]] - t0
  )
}

score_mclust <- function(parts) {
  t0 <- proc.time()[["elapsed"]]
  fit <- mclust::densityMclust(parts$train, verbose = FALSE, plot = FALSE)
  est <- stats::predict(fit, parts$test)
  c(loglik = mean(log(est)), time = proc.time()[["elapsed"]] - t0)
}

# ---- run ---------------------------------------------------------------------

data_sets <- load_data()
results <- list()
outside <- character()
for (name in names(data_sets)) {
  ds <- data_sets[[name]]
  parts <- split_data(ds$x)
  # The support is taken from the whole data set, as a user who knows the
  # range of the variables would give it; held-out points outside a box
  # built from the training part alone would score -Inf.
  support <- velmora:::default_support(ds$x)
  own_box <- velmora:::default_support(parts$train)
  n_out <- sum(!velmora:::inside_support(parts$test, own_box))
  outside[name] <- sprintf("%s: %d of %d", name, n_out, nrow(parts$test))
  for (label in names(changes)) {
    r <- score_velmora(parts, support, changes[[label]])
    results[[length(results) + 1L]] <- data.frame(
      method = label, data = name, loglik = r[["loglik"]], time = r[["time"]]
    )
    message(sprintf("%-20s %-10s %9.4f %7.2fs", label, name, r[["loglik"]], r[["time"]]))
  }
  for (other in c("ks::kde", "densityMclust")) {
    r <- tryCatch(
      if (other == "ks::kde") score_kde(parts) else score_mclust(parts),
      error = function(e) c(loglik = NA, time = NA)
    )
    results[[length(results) + 1L]] <- data.frame(
      method = other, data = name, loglik = r[["loglik"]], time = r[["time"]]
    )
    message(sprintf("%-20s %-10s %9.4f %7.2fs", other, name, r[["loglik"]], r[["time"]]))
  }
  if (!is.null(ds$density)) {
    results[[length(results) + 1L]] <- data.frame(
      method = "true density", data = name,
      loglik = mean(log(ds$density(parts$test))), time = NA
    )
  }
}
results <- do.call(rbind, results)

# ---- report ------------------------------------------------------------------

wide <- function(value) {
  m <- tapply(results[[value]], list(results$method, results$data), mean)
  m[unique(results$method), names(data_sets), drop = FALSE]
}
ll <- wide("loglik")
tm <- wide("time")
grid_rows <- names(changes)
# Regret: how far each setting falls behind the best setting of the grid on
# each data set; the default should keep the worst regret small.
best <- apply(ll[grid_rows, , drop = FALSE], 2L, max)
regret <- sweep(-ll[grid_rows, , drop = FALSE], 2L, -best)
worst <- c(apply(regret, 1L, max), rep(NA, nrow(ll) - length(grid_rows)))

cat("| setting |", paste(colnames(ll), collapse = " | "),
    "| worst regret | total time (s) |\n")
cat("|", paste(rep("---", ncol(ll) + 3L), collapse = " | "), "|\n")
for (i in seq_len(nrow(ll))) {
  cells <- ifelse(is.na(ll[i, ]), "n/a", sprintf("%.3f", ll[i, ]))
  cat(
    "|", rownames(ll)[i], "|", paste(cells, collapse = " | "), "|",
    if (is.na(worst[i])) "" else sprintf("%.3f", worst[i]), "|",
    if (all(is.na(tm[i, ]))) "" else sprintf("%.1f", sum(tm[i, ], na.rm = TRUE)),
    "|\n"
  )
}
cat("\nHeld-out points outside a default box built from the training part:",
    paste(outside, collapse = "; "), "\n")
cat("Sizes (train + test):",
    paste(sprintf("%s %dx%d", names(data_sets),
                  vapply(data_sets, function(d) nrow(d$x), 1L),
                  vapply(data_sets, function(d) ncol(d$x), 1L)),
          collapse = "; "), "\n")
