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

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
bench_begin("defaults", tag = if (quick) "quick")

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
  # Exact sums of kernels: ks's binned default (above 1,000 rows in 3 or 4
  # variables) is read off a grid coarser than the bandwidth and is no
  # density there (see accuracy.R).
  est <- ks::kde(train, H = h, eval.points = parts$test, binned = FALSE)$estimate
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

data_sets <- bench_data("held_out")
results <- list()
for (name in names(data_sets)) {
  ds <- data_sets[[name]]
  parts <- split_data(ds$x)
  # The default, unbounded support: no held-out row can fall outside it.
  support <- NULL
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
cat("Sizes (train + test):",
    paste(sprintf("%s %dx%d", names(data_sets),
                  vapply(data_sets, function(d) nrow(d$x), 1L),
                  vapply(data_sets, function(d) ncol(d$x), 1L)),
          collapse = "; "), "\n")
bench_end()
