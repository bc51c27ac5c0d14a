# Speed on large tables, side by side in one run: default fits of n x 5
# rows, their time, peak memory and held-out mean log density, against the
# fit of all rows (`max_rows = Inf`, the fit before training subsamples).
#
#   Rscript bench/speed.R [case ...] [--seeds=1,2]
#
# Cases (default: fit30k fit300k fit300k_all):
#   fit30k       default fit of 30,000 x 5
#   fit300k      default fit of 300,000 x 5
#   fit300k_all  fit of all 300,000 x 5 rows (max_rows = Inf)
#   fit1e6       default fit of 10^6 x 5
#   fit1e6_all   fit of all 10^6 x 5 rows (hours on a loaded machine)
#   fit1e7       default fit of 10^7 x 5
#   mixed        predict() of 5,000 rows of a mixed table (three
#                continuous columns, a count, a 4-level factor and a
#                logical; 10,000 rows fitted) and of quakes (all columns
#                recorded; 1,000 rows), each against the all-continuous
#                model of the same columns (factors and logicals as their
#                codes, `discrete` and `recorded` off): medians of 3 runs
#   mixed54      a synthetic table of the form of a public one of 54,000
#                rows (3 ordered factors of 5 to 8 levels; carat on a 0.01
#                grid, depth on 0.1, table and price whole, x, y, z on
#                0.01), 20,000 rows: the default fit and predict() of 5,000
#                rows, against its all-continuous counterpart of the same
#                size (same columns plus noise of 1e-3 of their spread, the
#                factors as jittered codes): one run each
#   columns      reading the columns of 10^6 x 5 rows (two continuous, three
#                on grids): the search for grids and atoms, and the
#                collinearity check, medians of 3 runs
#   growth       the held-out mean log density of fits on 20,000, 40,000,
#                ... 320,000 rows of one table (the gain per doubling that
#                the tolerance of the growth is read against)
#
# Every fit runs in its own Rscript child (`nice` is the caller's): its
# elapsed seconds, its peak resident size (VmHWM, reset just before the
# fit, so R, the package and the table are in it), the rows the trees were
# fitted on, and the mean log density of 20,000 rows drawn apart from the
# same generator. Run from the package root with velmora installed in a
# library on R_LIBS.

source(file.path("bench", "common.R"))

# Five variables: three clusters of different spreads, correlated
# coordinates, and a curved second variable.
speed_data <- function(n, seed) {
  set.seed(seed)
  k <- sample.int(3L, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  mu <- rbind(c(0, 0, 0, 0, 0), c(3, 1, -2, 0, 1), c(-2, 3, 1, 2, -1))
  r <- chol(0.5^abs(outer(1:5, 1:5, "-")))
  x <- matrix(stats::rnorm(n * 5), n) %*% r
  x <- x * c(1, 2, 0.5)[k] + mu[k, ]
  x[, 2] <- x[, 2] + 0.3 * x[, 1]^2
  colnames(x) <- paste0("v", 1:5)
  x
}

cases <- list(
  fit30k = list(n = 3e4, max_rows = "NULL"),
  fit300k = list(n = 3e5, max_rows = "NULL"),
  fit300k_all = list(n = 3e5, max_rows = "Inf"),
  fit1e6 = list(n = 1e6, max_rows = "NULL"),
  fit1e6_all = list(n = 1e6, max_rows = "Inf"),
  fit1e7 = list(n = 1e7, max_rows = "NULL")
)

# The mixed design: a count, a factor and a logical beside three
# continuous columns.
mixed_data <- function(n, seed) {
  set.seed(seed)
  x1 <- stats::rnorm(n)
  x2 <- stats::rnorm(n) + x1
  data.frame(
    x1 = x1, x2 = x2, x3 = stats::rexp(n),
    count = stats::rpois(n, exp(1 + 0.5 * x1)),
    group = factor(sample(c("a", "b", "c", "d"), n, TRUE, prob = c(0.4, 0.3, 0.2, 0.1))),
    flag = stats::runif(n) < stats::plogis(x2)
  )
}

# A table of the form of a public one of 54,000 rows of gems: three
# ordered factors, a weight on a 0.01 grid, two proportions on 0.1 and 1,
# whole prices and three lengths on a 0.01 grid, all related.
mixed54_data <- function(n, seed) {
  set.seed(seed)
  ordered_sample <- function(levels, prob) {
    factor(sample(levels, n, TRUE, prob = prob), levels = levels, ordered = TRUE)
  }
  cut <- ordered_sample(c("Fair", "Good", "Very Good", "Premium", "Ideal"),
                        c(0.03, 0.09, 0.22, 0.26, 0.40))
  color <- ordered_sample(LETTERS[4:10], c(0.13, 0.18, 0.18, 0.21, 0.15, 0.10, 0.05))
  clarity <- ordered_sample(c("I1", "SI2", "SI1", "VS2", "VS1", "VVS2", "VVS1", "IF"),
                            c(0.01, 0.17, 0.24, 0.23, 0.15, 0.09, 0.07, 0.04))
  carat <- pmax(0.2, round(exp(stats::rnorm(n, log(0.7), 0.55)), 2))
  depth <- round(stats::rnorm(n, 61.7 + 0.8 * (as.integer(cut) == 1L), 1.3), 1)
  table <- round(stats::rnorm(n, 57.5 - 0.8 * (as.integer(cut) == 5L), 2.1))
  x <- round(6.45 * carat^(1 / 3) * exp(stats::rnorm(n, 0, 0.02)), 2)
  y <- round(x + stats::rnorm(n, 0, 0.05), 2)
  z <- round(x * depth / 100 * exp(stats::rnorm(n, 0, 0.01)), 2)
  price <- round(exp(8.45 + 1.7 * log(carat) + 0.06 * as.integer(clarity) -
                       0.05 * as.integer(color) + stats::rnorm(n, 0, 0.18)))
  data.frame(carat, cut, color, clarity, depth, table, price, x, y, z)
}

# The same columns off any grid: each plus normal noise of 1e-3 of its
# spread, factors as their codes.
continuous_counterpart <- function(d) {
  as.data.frame(lapply(d, function(v) {
    v <- as.double(v)
    v + stats::rnorm(length(v), 0, 1e-3 * stats::sd(v))
  }))
}

child_mixed54 <- function(seed) {
  suppressPackageStartupMessages(library(velmora))
  seed <- as.integer(seed)
  data <- mixed54_data(20000, seed)
  set.seed(seed + 1L)
  cont <- continuous_counterpart(data)
  out <- NULL
  for (x in list(data, cont)) {
    set.seed(seed)
    t_fit <- system.time(fit <- suppressMessages(velmora(x)))[["elapsed"]]
    t_predict <- system.time(predict(fit, x[seq_len(5000L), ]))[["elapsed"]]
    out <- c(out, t_fit, t_predict)
  }
  do.call(bench_report, as.list(out))
}

child_columns <- function(seed) {
  suppressPackageStartupMessages(library(velmora))
  set.seed(as.integer(seed))
  n <- 1e6
  cols <- list(a = stats::rnorm(n), b = stats::rexp(n),
               c = round(stats::rnorm(n, 50, 10), 1), d = stats::rpois(n, 4) + 0,
               e = round(stats::runif(n) * 1000, 2))
  x <- do.call(cbind, cols)
  median_time <- function(f) {
    stats::median(vapply(1:3, function(i) system.time(f())[["elapsed"]], 0))
  }
  bench_report(median_time(function() velmora:::recorded_columns(cols)),
               median_time(function() velmora:::collinear_columns(x, 1:5)))
}

child_mixed <- function(seed) {
  suppressPackageStartupMessages(library(velmora))
  seed <- as.integer(seed)
  as_codes <- function(x) as.data.frame(lapply(x, as.double))
  median_time <- function(f) {
    stats::median(vapply(1:3, function(i) system.time(f())[["elapsed"]], 0))
  }
  out <- NULL
  sets <- list(mixed = function() mixed_data(10000, seed),
               quakes = function() datasets::quakes)
  for (name in names(sets)) {
    data <- sets[[name]]()
    set.seed(seed)
    fit <- suppressMessages(velmora(data))
    set.seed(seed)
    cont <- suppressMessages(velmora(as_codes(data), discrete = rep(FALSE, ncol(data)),
                                     recorded = FALSE))
    rows <- data[rep_len(seq_len(nrow(data)), 5000L), ]
    t_cells <- median_time(function() predict(fit, rows))
    t_cont <- median_time(function() predict(cont, as_codes(rows)))
    out <- c(out, t_cells, t_cont)
  }
  do.call(bench_report, as.list(out))
}

child_fit <- function(n, max_rows, seed) {
  suppressPackageStartupMessages(library(velmora))
  n <- as.numeric(n)
  seed <- as.integer(seed)
  test <- speed_data(20000, 1000 + seed)
  x <- speed_data(n, seed)
  limit <- eval(parse(text = max_rows))
  bench_reset_peak()
  set.seed(seed)
  elapsed <- system.time(fit <- velmora(x, max_rows = limit))[["elapsed"]]
  peak <- bench_status_mib("VmHWM")
  used <- summary(fit)$rows_used
  bench_report(elapsed, peak, used, mean(predict(fit, test)),
               as.numeric(utils::object.size(x)) / 2^20)
}

# Fits on nested subsamples of one table, all rows given (`max_rows = m`
# on the leading m rows), each scored on the same test rows.
child_growth <- function(seed) {
  suppressPackageStartupMessages(library(velmora))
  seed <- as.integer(seed)
  test <- speed_data(20000, 1000 + seed)
  x <- speed_data(320000, seed)
  out <- NULL
  for (m in 20000 * 2^(0:4)) {
    set.seed(seed)
    t <- system.time(fit <- velmora(x[seq_len(m), ], max_rows = Inf))[["elapsed"]]
    out <- c(out, m, t, mean(predict(fit, test)))
  }
  do.call(bench_report, as.list(out))
}

args <- commandArgs(trailingOnly = TRUE)
if (bench_is_child(args)) {
  if (args[[2L]] == "growth") {
    child_growth(args[[3L]])
  } else if (args[[2L]] == "mixed") {
    child_mixed(args[[3L]])
  } else if (args[[2L]] == "mixed54") {
    child_mixed54(args[[3L]])
  } else if (args[[2L]] == "columns") {
    child_columns(args[[3L]])
  } else {
    child_fit(args[[2L]], args[[3L]], args[[4L]])
  }
  quit(save = "no")
}

seeds <- 1L
flag <- grep("^--seeds=", args, value = TRUE)
if (length(flag)) {
  seeds <- as.integer(strsplit(sub("^--seeds=", "", flag[[1L]]), ",")[[1L]])
}
chosen <- setdiff(args, flag)
if (!length(chosen)) chosen <- c("fit30k", "fit300k", "fit300k_all")
unknown <- setdiff(chosen, c(names(cases), "growth", "mixed", "mixed54", "columns"))
if (length(unknown)) stop("unknown case: ", paste(unknown, collapse = ", "))

bench_begin("speed", args, tag = paste(chosen, collapse = "-"))
count <- function(x) formatC(as.numeric(x), format = "d", big.mark = ",")
if ("growth" %in% chosen) {
  cat("\n| seed | training rows | seconds | held-out mean log density | gain on half the rows |\n")
  cat("|---:|---:|---:|---:|---:|\n")
  for (seed in seeds) {
    r <- matrix(as.numeric(bench_child("growth", seed)), ncol = 3L, byrow = TRUE)
    for (i in seq_len(nrow(r))) {
      cat(sprintf("| %d | %s | %.1f | %.4f | %s |\n", seed, count(r[i, 1L]), r[i, 2L],
                  r[i, 3L], if (i > 1L) sprintf("%.4f", r[i, 3L] - r[i - 1L, 3L]) else ""))
    }
  }
}
if ("mixed" %in% chosen) {
  cat("\n| seed | table | predict() of 5,000 rows, s | all-continuous model, s | ratio |\n")
  cat("|---:|---|---:|---:|---:|\n")
  for (seed in seeds) {
    r <- matrix(as.numeric(bench_child("mixed", seed)), ncol = 2L, byrow = TRUE)
    for (i in seq_len(nrow(r))) {
      cat(sprintf("| %d | %s | %.3f | %.3f | %.1f |\n", seed, c("mixed", "quakes")[i],
                  r[i, 1L], r[i, 2L], r[i, 1L] / r[i, 2L]))
    }
  }
}
if ("mixed54" %in% chosen) {
  cat("\n| seed | table | fit, s | predict() of 5,000 rows, s |\n|---:|---|---:|---:|\n")
  for (seed in seeds) {
    r <- as.numeric(bench_child("mixed54", seed))
    cat(sprintf("| %d | mixed54 | %.1f | %.2f |\n| %d | all-continuous | %.1f | %.2f |\n",
                seed, r[1L], r[2L], seed, r[3L], r[4L]))
    cat(sprintf("| %d | ratio | %.1f | %.1f |\n", seed, r[1L] / r[3L], r[2L] / r[4L]))
  }
}
if ("columns" %in% chosen) {
  cat("\n| seed | grids and atoms of 10^6 x 5, s | collinearity check, s |\n|---:|---:|---:|\n")
  for (seed in seeds) {
    r <- as.numeric(bench_child("columns", seed))
    cat(sprintf("| %d | %.2f | %.2f |\n", seed, r[1L], r[2L]))
  }
}
fits <- intersect(chosen, names(cases))
if (length(fits)) {
  cat("\n| case | seed | rows | max_rows | trees fitted on | seconds | peak MiB | data MiB | held-out mean log density |\n")
  cat("|---|---:|---:|---|---:|---:|---:|---:|---:|\n")
  rows <- NULL
  # Seeds outermost, so that a seed's cases run close together in time.
  for (seed in seeds) for (case in fits) {
    setup <- cases[[case]]
    r <- as.numeric(bench_child(setup$n, setup$max_rows, seed))
    rows <- rbind(rows, data.frame(case = case, seed = seed, seconds = r[1L],
                                   held_out = r[4L]))
    cat(sprintf("| %s | %d | %s | %s | %s | %.1f | %.0f | %.0f | %.4f |\n", case, seed,
                count(setup$n), setup$max_rows, count(r[3L]), r[1L], r[2L], r[5L], r[4L]))
  }
  if (all(c("fit30k", "fit300k") %in% fits)) {
    cat("\nRatios to fit30k, same seed:\n\n| case | seed | time ratio | held-out difference |\n|---|---:|---:|---:|\n")
    for (seed in seeds) {
      base <- rows[rows$case == "fit30k" & rows$seed == seed, ]
      for (case in setdiff(fits, "fit30k")) {
        r <- rows[rows$case == case & rows$seed == seed, ]
        cat(sprintf("| %s | %d | %.2f | %+.4f |\n", case, seed, r$seconds / base$seconds,
                    r$held_out - base$held_out))
      }
    }
  }
}
bench_end()
