# Large data: block size, load time, throughput and memory of predict() and
# simulate(), fit time and memory for large samples, and what fitting on a
# subsample costs.
#
#   Rscript bench/large.R [section ...]
#
# Sections: load, block, garbage, use, fitcopies, fit, subsample (default:
# all, in that order).
# Run from the package root with velmora installed in a library on R_LIBS.
# Every measured configuration runs in its own Rscript child, whose peak
# resident size (VmHWM) is reset just before the measured call, so "peak"
# is the peak during the call. "Extra" is that peak minus the resident size
# just before the call (R, the package, the model and the input) and minus
# the size of the result: the working memory of the call itself.
#
# "Today" in the use section is the predict() and simulate() of revision
# BENCH_OLD_REV (default 5d2857c, before the blocks), sourced from git into
# an environment on top of the installed namespace, so that both run the
# same native code side by side. Environment variables: BENCH_USE_SIZES
# (points in the use section), BENCH_BLOCK_D (dimensions in the block
# section), BENCH_FIT_CASES (rows of the fit table to run, e.g. "3,4") and
# BENCH_SUBSAMPLE (training rows taken from the 10^6 in the subsample
# section).

source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
vi <- velmora_internals(c("chunk_bounds", "predict_chunk",
                          "take_rows"))
status_mib <- bench_status_mib
reset_peak <- bench_reset_peak
run_child <- function(...) as.list(bench_child(...))

# Sample data: a mixture of two correlated clusters per pair of variables,
# squeezed into (0, 1).
make_data <- function(n, d, seed) {
  set.seed(seed)
  x <- matrix(0, n, d)
  cluster <- stats::runif(n) < 0.3
  shared <- stats::rnorm(n)
  for (j in seq_len(d)) {
    x[, j] <- stats::pnorm(
      ifelse(cluster, 1.5, -0.5) + 0.6 * shared + stats::rnorm(n, sd = 0.6)
    )
  }
  x
}

# Models of the block and use sections: defaults but smaller budgets, so
# that 10^7 points stay within minutes on a shared machine. The use section
# takes the smallest budgets: its point is memory, and its throughput per
# point-tree pair is what the block section shows for larger models.
use_model <- function(d, marginal = 5L, joint = 50L) {
  file <- file.path(tempdir(), sprintf("velmora-model-%d-%d-%d.rds", d,
                                       marginal, joint))
  if (!file.exists(file)) {
    set.seed(d)
    fit <- velmora::velmora(make_data(10000L, d, d),
                            n_trees_marginal = marginal,
                            n_trees_joint = joint)
    saveRDS(fit, file)
  }
  file
}

old_functions <- function(files = c("R/predict.R", "R/simulate.R")) {
  rev <- Sys.getenv("BENCH_OLD_REV", "5d2857c")
  env <- new.env(parent = asNamespace("velmora"))
  for (f in files) {
    code <- system2("git", c("show", paste0(rev, ":", f)), stdout = TRUE)
    eval(parse(text = code), envir = env)
  }
  env
}

# ---- children -------------------------------------------------------------

child_use <- function(op, variant, d, n, model_file) {
  suppressPackageStartupMessages(library(velmora))
  fit <- readRDS(model_file)
  fit$components[[1L]]["residuals"] <- list(NULL)
  fit$sample <- NULL
  d <- as.integer(d)
  n <- as.numeric(n)
  workers <- 1L
  if (variant == "today") {
    old <- old_functions()
    predict_fun <- old$predict.velmora
    simulate_fun <- old$simulate.velmora
  } else {
    predict_fun <- predict
    simulate_fun <- simulate
    workers <- as.integer(sub("workers", "", variant))
    if (workers > 1L) {
      cl <- parallel::makePSOCKcluster(workers)
      parallel::clusterCall(cl, .libPaths, .libPaths())
      parallel::clusterEvalQ(cl, suppressPackageStartupMessages(library(velmora)))
      future::plan("cluster", workers = cl)
    }
  }
  points <- NULL
  if (op == "predict") {
    # Points over the support box, a little beyond it.
    set.seed(1)
    points <- matrix(0, n, d, dimnames = list(NULL, fit$var_names))
    for (j in seq_len(d)) {
      points[, j] <- stats::runif(n, -0.05, 1.05)
    }
  }
  reset_peak()
  before <- status_mib("VmRSS")
  elapsed <- system.time(
    result <- if (op == "predict") {
      predict_fun(fit, points)
    } else {
      simulate_fun(fit, n, seed = 1)
    }
  )[["elapsed"]]
  peak <- status_mib("VmHWM")
  out_mib <- as.numeric(utils::object.size(result)) / 2^20
  worker_peak <- NA
  if (workers > 1L) {
    worker_peak <- max(unlist(parallel::clusterCall(cl, status_mib, "VmHWM")))
    future::plan("sequential")
    parallel::stopCluster(cl)
  }
  cat("RESULT", elapsed, before, peak, out_mib, worker_peak,
      length(fit$components[[1L]]$members[[1L]]$trees), "\n")
}

child_block <- function(d, model_file) {
  suppressPackageStartupMessages(library(velmora))
  fit <- readRDS(model_file)
  d <- as.integer(d)
  n <- floor(2^21 / d)
  set.seed(1)
  points <- matrix(stats::runif(n * d), n, d)
  sizes <- c(2^12, 2^14, 2^16, 2^18, n * d)
  res <- character(0)
  for (values in sizes) {
    rows <- max(1, floor(values / d))
    times <- numeric(0)
    for (op in c("predict", "simulate")) {
      t <- min(replicate(1, system.time(
        if (op == "predict") {
          predict(fit, points, chunk_size = rows)
        } else {
          simulate(fit, n, seed = 1, chunk_size = rows)
        }
      )[["elapsed"]]))
      times <- c(times, t)
    }
    reset_peak()
    before <- status_mib("VmRSS")
    invisible(predict(fit, points, chunk_size = rows))
    peak <- status_mib("VmHWM") - before
    res <- c(res, sprintf("%g:%g:%g:%g:%g", values, rows, times[1], times[2],
                          peak))
  }
  cat("RESULT", length(fit$components[[1L]]$members[[1L]]$trees), n, res, "\n")
}

child_fit <- function(n, d, n_marginal, n_joint) {
  suppressPackageStartupMessages(library(velmora))
  x <- make_data(as.numeric(n), as.integer(d), 1)
  data_mib <- as.numeric(utils::object.size(x)) / 2^20
  reset_peak()
  before <- status_mib("VmRSS")
  set.seed(1)
  args <- list(x)
  if (n_marginal != "default") args$n_trees_marginal <- as.integer(n_marginal)
  if (n_joint != "default") args$n_trees_joint <- as.integer(n_joint)
  elapsed <- system.time(fit <- do.call(velmora::velmora, args))[["elapsed"]]
  peak <- status_mib("VmHWM")
  # The first fit of the model stands for it (the defaults fit one).
  member <- fit$components[[1L]]$members[[1L]]
  attempts <- if (is.null(member$improvement)) NA else length(member$improvement$stage)
  resid_mib <- as.numeric(utils::object.size(fit$components[[1L]]$residuals)) / 2^20
  cat("RESULT", elapsed, before, peak, data_mib, resid_mib,
      length(member$trees), attempts, "\n")
}

# Memory of velmora() itself, today's R layer against this one, with a
# single tree attempt so that the native fit adds little.
child_fitcopies <- function(variant, input, n, d) {
  suppressPackageStartupMessages(library(velmora))
  fit_fun <- velmora::velmora
  if (variant == "today") {
    env <- old_functions(c("R/velmora.R", "R/support.R", "R/checks.R"))
    fit_fun <- env$velmora
  }
  x <- make_data(as.numeric(n), as.integer(d), 1)
  colnames(x) <- paste0("x", seq_len(ncol(x)))
  if (input == "frame") x <- as.data.frame(x)
  data_mib <- as.numeric(utils::object.size(x)) / 2^20
  reset_peak()
  before <- status_mib("VmRSS")
  set.seed(1)
  elapsed <- system.time(
    fit <- fit_fun(x, n_trees_marginal = 0L, n_trees_joint = 1L)
  )[["elapsed"]]
  peak <- status_mib("VmHWM")
  resid_mib <- as.numeric(utils::object.size(fit$components[[1L]]$residuals)) / 2^20
  cat("RESULT", elapsed, before, peak, data_mib, resid_mib, "\n")
}

child_subsample <- function(n, d, m) {
  suppressPackageStartupMessages(library(velmora))
  n <- as.numeric(n)
  d <- as.integer(d)
  x <- make_data(n + 100000, d, 7)
  test <- x[seq_len(100000), , drop = FALSE]
  train <- x[-seq_len(100000), , drop = FALSE]
  rm(x)
  set.seed(2)
  train <- train[sort(sample.int(nrow(train), as.numeric(m))), , drop = FALSE]
  # The same support for every subsample: the box of all the training rows.
  support <- cbind(rep(-0.05, d), rep(1.05, d))
  set.seed(3)
  elapsed <- system.time(fit <- velmora::velmora(train, support = support))[[
    "elapsed"]]
  ll <- mean(predict(fit, test))
  cat("RESULT", elapsed, ll, length(fit$components[[1L]]$members[[1L]]$trees),
      "\n")
}

# Why predict() and simulate() collect garbage after every round: the block
# loop of predict() on 10^6 points in 2 variables while 1.5 GB of other data
# is live, with no collection of its own ("none") or a minor one after every
# block ("minor").
child_garbage <- function(mode) {
  suppressPackageStartupMessages(library(velmora))
  set.seed(1)
  fit <- velmora::velmora(matrix(stats::runif(2e4), ncol = 2),
                          n_trees_marginal = 1, n_trees_joint = 2)
  fit$components[[1L]]["residuals"] <- list(NULL)
  pts <- matrix(stats::runif(2e6), ncol = 2)
  other <- numeric(2e8)
  other[1] <- 1
  reset_peak()
  before <- status_mib("VmRSS")
  elapsed <- system.time({
    out <- numeric(1e6)
    b <- vi$chunk_bounds(1e6, 32768L)
    for (i in seq_along(b$first)) {
      r <- b$first[i]:b$last[i]
      out[r] <- vi$predict_chunk(
        fit, vi$take_rows(fit, pts, r, 1:2, "newdata")
      )
      if (mode == "minor") invisible(gc(full = FALSE))
    }
  })[["elapsed"]]
  cat("RESULT", elapsed, status_mib("VmHWM") - before - 8e6 / 2^20, "\n")
}

child_load <- function(with_future) {
  t0 <- proc.time()[["elapsed"]]
  suppressPackageStartupMessages(library(velmora))
  if (with_future == "yes") {
    loadNamespace("future")
    loadNamespace("future.apply")
    loadNamespace("progressr")
  }
  cat("RESULT", proc.time()[["elapsed"]] - t0, "\n")
}

args <- commandArgs(trailingOnly = TRUE)
if (bench_is_child(args)) {
  fun <- get(paste0("child_", args[[2]]))
  do.call(fun, as.list(args[-(1:2)]))
  quit(save = "no")
}

# ---- sections -------------------------------------------------------------

fmt <- function(x, digits = 1) formatC(as.numeric(x), format = "f", digits = digits)
count <- function(x) formatC(as.numeric(x), format = "d", big.mark = ",")

section_load <- function() {
  rows <- character(0)
  times <- list(no = numeric(0), yes = numeric(0))
  for (i in 1:7) {
    for (w in c("no", "yes")) {
      times[[w]] <- c(times[[w]], as.numeric(run_child("load", w)[[1]]))
    }
  }
  med <- vapply(times, stats::median, numeric(1))
  c("| loaded | median seconds (7 runs, interleaved) |", "|---|---:|",
    sprintf("| velmora | %.3f |", med[["no"]]),
    sprintf("| velmora + future, future.apply, progressr | %.3f |", med[["yes"]]))
}

section_garbage <- function() {
  rows <- c("| collection after each block | seconds | extra MiB |", "|---|---:|---:|")
  for (mode in c("none", "minor")) {
    r <- as.numeric(unlist(run_child("garbage", mode)))
    rows <- c(rows, sprintf("| %s | %.1f | %.0f |", mode, r[1], r[2]))
  }
  rows
}

section_block <- function() {
  rows <- c("| d | trees | points | values per block | rows per block | predict s | simulate s | predict extra MiB |",
            "|---:|---:|---:|---:|---:|---:|---:|---:|")
  dims <- as.integer(strsplit(Sys.getenv("BENCH_BLOCK_D", "2,10"), ",")[[1]])
  for (d in dims) {
    r <- run_child("block", d, use_model(d))
    for (cell in r[-(1:2)]) {
      f <- as.numeric(strsplit(cell, ":")[[1]])
      rows <- c(rows, sprintf("| %d | %s | %s | %s | %s | %.2f | %.2f | %.0f |",
                              d, r[[1]], count(as.numeric(r[[2]])),
                              count(f[1]), count(f[2]),
                              f[3], f[4], f[5]))
      message(rows[length(rows)])
    }
  }
  rows
}

section_use <- function() {
  sizes <- as.numeric(strsplit(Sys.getenv("BENCH_USE_SIZES", "1e5,1e6,1e7"), ",")[[1]])
  # Every operation, dimension and size with blocks on one process; today's
  # code and two workers up to 10^6 points, to keep the run within the hour
  # on a shared machine. The largest runs come last.
  runs <- list()
  for (n in sizes) {
    for (d in c(2L, 10L)) {
      for (op in c("predict", "simulate")) {
        variants <- if (n <= 1e6) c("today", "workers1", "workers2") else "workers1"
        for (variant in variants) {
          runs[[length(runs) + 1L]] <- list(n = n, d = d, op = op,
                                            variant = variant)
        }
      }
    }
  }
  rows <- c("| operation | d | points | code | workers | seconds | points / s | input MiB | result MiB | extra MiB (parent) | peak MiB per worker |",
            "|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")
  for (run in runs) {
    n <- run$n
    d <- run$d
    op <- run$op
    variant <- run$variant
    r <- run_child("use", op, variant, d, format(n, scientific = FALSE),
                   use_model(d, 2L, 10L))
    r <- as.numeric(unlist(r))
    input <- if (op == "predict") n * d * 8 / 2^20 else 0
    extra <- r[3] - r[2] - r[4]
    rows <- c(rows, sprintf(
      "| %s | %d | %s | %s | %s | %.2f | %.3g | %.0f | %.0f | %.0f | %s |",
      op, d, format(n, big.mark = ",", scientific = FALSE),
      if (variant == "today") "today" else "blocks",
      if (variant == "workers2") "2" else "1", r[1], n / r[1], input,
      r[4], extra, if (is.na(r[5])) "" else fmt(r[5], 0)))
    message(rows[length(rows)], " trees: ", r[6])
  }
  rows
}

section_fit <- function() {
  # n, d, marginal and joint budgets ("default" for the defaults).
  # The defaults where they take minutes; beyond that small budgets, which
  # give the time per attempt and the memory (which the budget hardly
  # changes).
  cases <- list(
    c(1e5, 2, "default", "default"),
    c(1e5, 10, "default", "default"),
    c(1e6, 2, 2, 20),
    c(1e6, 10, 1, 2),
    c(1e7, 2, 1, 2),
    c(1e7, 10, 0, 1),
    c(1e4, 50, "default", "default"),
    c(1e4, 100, 2, 20)
  )
  pick <- Sys.getenv("BENCH_FIT_CASES", "")
  if (nzchar(pick)) {
    cases <- cases[as.integer(strsplit(pick, ",")[[1]])]
  }
  rows <- c("| n | d | budgets (marginal / joint) | attempts | trees kept | seconds | seconds per attempt | data MiB | residuals MiB | extra MiB beyond data |",
            "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")
  for (case in cases) {
    r <- run_child("fit", format(as.numeric(case[1]), scientific = FALSE),
                   case[2], case[3], case[4])
    r <- as.numeric(unlist(r))
    budgets <- if (case[3] == "default") "20 / 200 (defaults)" else
      paste(case[3], "/", case[4])
    rows <- c(rows, sprintf(
      "| %s | %s | %s | %s | %d | %.1f | %.3f | %.0f | %.0f | %.0f |",
      format(as.numeric(case[1]), big.mark = ",", scientific = FALSE), case[2],
      budgets, format(r[7]), as.integer(r[6]), r[1], r[1] / r[7], r[4], r[5],
      r[3] - r[2]))
    message(rows[length(rows)])
  }
  rows
}

section_fitcopies <- function() {
  rows <- c("| input | n | d | R layer | seconds | data MiB | residuals MiB | peak beyond data MiB |",
            "|---|---:|---:|---|---:|---:|---:|---:|")
  for (input in c("matrix", "frame")) {
    for (variant in c("today", "now")) {
      r <- as.numeric(unlist(run_child("fitcopies", variant, input, "1000000",
                                       "10")))
      # One tree attempt: the R layer is what differs.
      rows <- c(rows, sprintf("| %s | 1,000,000 | 10 | %s | %.1f | %.0f | %.0f | %.0f |",
                              input, variant, r[1], r[4], r[5], r[3] - r[2]))
      message(rows[length(rows)])
    }
  }
  rows
}

section_subsample <- function() {
  n <- 1e6
  rows <- c("| training rows | seconds | trees | held-out mean log density |",
            "|---:|---:|---:|---:|")
  sizes <- as.numeric(strsplit(Sys.getenv("BENCH_SUBSAMPLE", "1e4,3e4,1e5,3e5"),
                               ",")[[1]])
  for (m in sizes) {
    r <- as.numeric(unlist(run_child("subsample", format(n, scientific = FALSE),
                                      2, format(m, scientific = FALSE))))
    rows <- c(rows, sprintf("| %s | %.1f | %d | %.4f |",
                            format(m, big.mark = ",", scientific = FALSE),
                            r[1], as.integer(r[3]), r[2]))
    message(rows[length(rows)])
  }
  rows
}

suppressPackageStartupMessages(library(velmora))
sections <- if (length(args) == 0) {
  c("load", "block", "garbage", "use", "fitcopies", "fit", "subsample")
} else {
  args
}
bench_begin("large", tag = if (length(args)) paste(args, collapse = "-"))
for (s in sections) {
  message("== ", s)
  started <- Sys.time()
  table <- get(paste0("section_", s))()
  cat("\n### ", s, "\n\n", sep = "")
  writeLines(table)
  cat(sprintf("\n(%s: %.1f minutes)\n", s,
              as.numeric(difftime(Sys.time(), started, units = "mins"))))
}
bench_end()
