# Throughput and peak memory of log-density evaluation and simulation for a
# fitted model of about 1,000 trees.
#
#   Rscript bench/post_fit.R [output.md]
#   BENCH_SIZES=10000 Rscript bench/post_fit.R      # points per call
#
# Uses the installed velmora (set R_LIBS to pick a library). Each
# configuration runs in its own Rscript child, so the peak resident size
# (VmHWM) belongs to that configuration alone. A model is fitted once per
# dimension with improvement_threshold = -Inf, so no attempt is discarded and
# the joint budget fixes the number of trees; when the fitting routine is not
# available, random valid trees of depth about 10 stand in for a fit.

source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
vi <- velmora_internals(c("_velmora_do_boosting", "_velmora_evaluate_log_density",
                          "_velmora_simulation"))

# Random serialized tree in pre-order: splits stop at depth `max_depth` or
# with probability `p_leaf`, so trees stay well inside the model's budget.
random_tree <- function(d, max_depth = 10L, p_leaf = 0.3) {
  dims <- integer(0); props <- numeric(0); thetas <- numeric(0)
  depths <- 0L
  while (length(depths) > 0) {
    depth <- depths[length(depths)]
    depths <- depths[-length(depths)]
    if (depth >= max_depth || (depth > 0 && stats::runif(1) < p_leaf)) {
      dims <- c(dims, -1L); props <- c(props, -1); thetas <- c(thetas, -1)
    } else {
      dims <- c(dims, sample.int(d, 1) - 1L)
      props <- c(props, stats::runif(1, 0.05, 0.95))
      thetas <- c(thetas, stats::runif(1, 0.05, 0.95))
      depths <- c(depths, depth + 1L, depth + 1L)
    }
  }
  list(d = dims, l = props, theta = thetas)
}

make_model <- function(d, n_trees = 1000L) {
  set.seed(d)
  n <- 2000L
  z <- stats::rnorm(n)
  x <- stats::pnorm(z + matrix(stats::rnorm(n * d, sd = 0.7), n, d))
  fit <- tryCatch(
    .Call(vi$`_velmora_do_boosting`, x, 0.9, 0.25, 10L, 0L, n_trees,
          0.1, 10L, 32L, 0.9, -Inf, 5L, FALSE),
    error = function(e) NULL
  )
  if (!is.null(fit)) {
    return(list(trees = fit$tree_list, source = "fitted"))
  }
  list(trees = replicate(n_trees, random_tree(d), simplify = FALSE),
       source = "random depth-10 trees")
}

run_child <- function(op, d, n, model_file) {
  trees <- readRDS(model_file)$trees
  support <- cbind(rep(-1, d), rep(2, d))
  set.seed(1)
  points <- if (op == "evaluate") matrix(stats::runif(n * d, -1, 2), n, d)
  gc()
  rss_before <- bench_status_mib("VmRSS")
  elapsed <- system.time(
    if (op == "evaluate") {
      .Call(vi$`_velmora_evaluate_log_density`, trees, points, support)
    } else {
      .Call(vi$`_velmora_simulation`, trees, as.integer(n), support)
    }
  )[["elapsed"]]
  bench_report(length(trees), elapsed, rss_before, bench_status_mib("VmHWM"))
}

args <- commandArgs(trailingOnly = TRUE)
if (bench_is_child(args)) {
  run_child(args[[2]], as.integer(args[[3]]), as.integer(args[[4]]), args[[5]])
  quit(save = "no")
}

suppressPackageStartupMessages(library(velmora))
out_file <- if (length(args) >= 1) args[[1]] else ""
sizes_env <- Sys.getenv("BENCH_SIZES", "10000,100000,1000000")
bench_begin("post_fit", tag = if (sizes_env != "10000,100000,1000000") "sizes")
rows <- character(0)
for (d in c(2L, 10L)) {
  model <- make_model(d)
  model_file <- tempfile(fileext = ".rds")
  saveRDS(model, model_file)
  sizes <- vapply(model$trees, function(t) length(t$d), integer(1))
  message(sprintf("d = %d: %d trees (%s), %.0f nodes per tree on average",
                  d, length(model$trees), model$source, mean(sizes)))
  for (op in c("evaluate", "simulate")) {
    for (n in as.integer(strsplit(sizes_env, ",")[[1]])) {
      f <- as.numeric(bench_child(op, d, n, model_file))
      elapsed <- f[2]
      pairs <- n * f[1]
      rows <- c(rows, sprintf("| %s | %d | %s | %d | %.2f | %.3g | %.0f | %.0f |",
                              op, d, format(n, big.mark = ",", scientific = FALSE),
                              as.integer(f[1]), elapsed, pairs / elapsed, f[3], f[4]))
      message(rows[length(rows)])
    }
  }
  unlink(model_file)
}
table <- c(
  "| operation | d | points | trees | seconds | point-tree pairs / s | RSS before call (MiB) | peak RSS (MiB) |",
  "|---|---|---|---|---|---|---|---|",
  rows
)
writeLines(table)
if (nzchar(out_file)) writeLines(table, out_file)
bench_end()
