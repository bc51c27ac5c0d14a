# Speed and peak memory of the fitting routine.
#
# Usage (from the package root, with velmora installed in a library on
# R_LIBS):  Rscript bench/fit.R [max_n]
#
# Each configuration runs in its own Rscript child so that its peak resident
# memory (VmHWM from /proc/self/status, Linux only) is its own. The data are a
# two-component mixture of betas per variable, with the second variable
# following the first, so every stage has structure to fit. Prints one
# markdown table row per configuration.

fit_settings <- list(
  split_prob = 0.9, lr_decay = 0.25, max_depth = 10L, n_trees_marginal = 20L,
  n_trees_joint = 200L, learning_rate = 0.1, min_obs = 10L, n_bins = 32L,
  train_fraction = 0.9, improvement_threshold = 0, window_size = 5L,
  verbose = FALSE
)

mixture_sample <- function(n, d) {
  component <- stats::runif(n * d) < 0.4
  x <- matrix(ifelse(component, stats::rbeta(n * d, 2, 9), stats::rbeta(n * d, 7, 3)),
              n, d)
  x[, 2] <- pmin(pmax(0.7 * x[, 1] + 0.3 * x[, 2], 0), 1)
  x
}

source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
vi <- velmora_internals("_velmora_do_boosting")

run_child <- function(n, d) {
  set.seed(1)
  x <- mixture_sample(n, d)
  args <- c(list(x), unname(fit_settings))
  seconds <- system.time(
    fit <- do.call(.Call, c(list(vi$`_velmora_do_boosting`), args))
  )[["elapsed"]]
  bench_report(seconds, bench_status_mib("VmHWM"), length(fit$tree_list),
               length(fit$improvement_curve))
}

args <- commandArgs(trailingOnly = TRUE)
if (bench_is_child(args)) {
  run_child(as.integer(args[2]), as.integer(args[3]))
} else {
  max_n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
  bench_begin("fit", tag = if (max_n < 1e6) paste0("to-", format(max_n, scientific = FALSE)))
  cat("| n | d | seconds | peak MiB | trees kept | attempts |\n")
  cat("|---:|---:|---:|---:|---:|---:|\n")
  for (d in c(2L, 10L)) {
    for (n in c(1e4, 1e5, 1e6)) {
      if (n > max_n) next
      r <- as.numeric(bench_child(n, d))
      cat(sprintf("| %d | %d | %.2f | %.0f | %d | %d |\n", as.integer(n), d, r[1], r[2],
                  as.integer(r[3]), as.integer(r[4])))
    }
  }
  bench_end()
}
