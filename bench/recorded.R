# Columns recorded on a grid, and atoms: what treating them buys.
#
# A prototype of the treatment on top of the exported API. For each table,
# every column is taken as a double. The grid and the atoms of each column
# are found on the training rows (the package's internal find_grid(),
# find_atoms() and atom_width(), through recorded_columns()); each recorded
# value is spread uniformly over its grid cell, each atom over its width,
# and velmora() is fitted to the spread rows. Draws are read back onto the
# grid and the atoms.
#
# Per table (80/20 split of the rows, seed 1):
#   ll_*      held-out mean log density, in the columns' own units:
#             today   velmora on the rows as they are, every column continuous;
#             today cell  the same model averaged over the point's cell, the
#                     fair score of a model that piles mass onto the values;
#             point   the treated model at the recorded point;
#             cell    the treated model averaged over the point's cell (the
#                     cell of each recorded column, the interval of an atom);
#             ks, mclust  ks::kde (up to 6 columns) and
#                     mclust::densityMclust fitted to the same spread rows, at
#                     the point;
#   max_*     the largest held-out log density (a spike shows here);
#   auc_*     rpart's cross-validated AUC of real rows against as many rows
#             drawn from a model fitted to all rows (0.5: cannot tell), the
#             mean over `reps` seeds; draws of the treated model are read back
#             onto the grid.
# Then, for the treated models: the error of the density at the point, and
# of cell means over n = 16, 64 and 256 points, against a cell mean over 4096
# points, as the mean and largest absolute difference of log densities, with
# the seconds per 1000 held-out points of each. Cell means use the package's
# rule for discrete cells (in one column the midpoint rule, in several a
# rank-1 lattice); "ref gap" is the mean difference between the 4096-point
# lattice reference and a 4096-point Halton rule, the reference's own error.
#
# Usage (velmora built from this tree on R_LIBS):
#   Rscript bench/recorded.R [reps]

suppressPackageStartupMessages({
  library(velmora)
  library(rpart)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) > 0L) as.integer(args[1L]) else 3L

# The project's real-against-synthetic AUC: bench_cv_auc() of bench/common.R.
source(file.path("bench", "common.R"))

source(file.path("bench", "internals.R"), local = TRUE)
vi <- velmora_internals(c("recorded_columns", "spread_recorded", "snap_recorded",
                          "cell_rule"))
recorded_columns <- vi$recorded_columns
spread_recorded <- vi$spread_recorded
snap_recorded <- vi$snap_recorded

tables <- function() {
  aq <- datasets::airquality
  bw <- MASS::birthwt
  list(
    mtcars = datasets::mtcars,
    quakes = datasets::quakes,
    airquality = aq[stats::complete.cases(aq), ],
    Boston = MASS::Boston,
    birthwt = bw,
    iris = datasets::iris[1:4],
    faithful = datasets::faithful,
    swiss = datasets::swiss
  )
}

as_doubles <- function(x) {
  as.data.frame(lapply(x, as.double), check.names = FALSE)
}

spread_table <- function(x, treated) {
  x[] <- lapply(names(x), function(v) {
    spread_recorded(x[[v]], treated[[v]], stats::runif(nrow(x)))
  })
  x
}

snap_table <- function(x, treated) {
  x[] <- lapply(names(x), function(v) snap_recorded(x[[v]], treated[[v]]))
  x
}

fit <- function(x) suppressMessages(velmora(x))

# The cell of each recorded value of `x`: its lower edge and width per
# column (width 0 off any cell).
cells_of <- function(x, treated) {
  lower <- as.matrix(x)
  width <- matrix(0, nrow(x), ncol(x))
  for (j in seq_along(x)) {
    t <- treated[[names(x)[j]]]
    if (is.null(t)) next
    v <- x[[j]]
    if (!is.na(t$step)) {
      width[, j] <- t$step
    }
    for (i in seq_len(nrow(t$atoms))) {
      at <- abs(v - t$atoms$value[i]) < t$atoms$width[i] / 2
      width[at, j] <- t$atoms$width[i]
    }
    lower[, j] <- v - width[, j] / 2
  }
  list(lower = lower, width = width)
}

halton <- function(n, d) {
  primes <- c(2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53)
  vapply(seq_len(d), function(j) {
    b <- primes[j]
    i <- seq_len(n)
    h <- numeric(n)
    f <- 1
    while (any(i > 0)) {
      f <- f / b
      h <- h + f * (i %% b)
      i <- i %/% b
    }
    h
  }, numeric(n))
}

# Log of the mean density over each point's cell, by an n-point rule (the
# package's lattice rule for cells, or a Halton rule): one call of predict()
# for all points of all cells.
cell_mean <- function(model, x, treated, n, halton_rule = FALSE) {
  cells <- cells_of(x, treated)
  free <- which(colSums(cells$width) > 0)
  rule <- if (halton_rule && length(free) > 1L) {
    halton(n, length(free))
  } else {
    vi$cell_rule(length(free), n)
  }
  idx <- rep(seq_len(nrow(x)), each = n)
  pts <- x[idx, , drop = FALSE]
  for (k in seq_along(free)) {
    j <- free[k]
    pts[[j]] <- cells$lower[idx, j] + cells$width[idx, j] * rule[rep(seq_len(n), nrow(x)), k]
  }
  ld <- matrix(predict(model, pts), nrow = n)
  m <- apply(ld, 2L, max)
  m + log(colMeans(exp(sweep(ld, 2L, m))))
}

timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

results <- list()
choice <- list()
for (name in names(sets <- tables())) {
  x <- as_doubles(sets[[name]])
  set.seed(1)
  test_rows <- sample(nrow(x), round(0.2 * nrow(x)))
  train <- x[-test_rows, , drop = FALSE]
  test <- x[test_rows, , drop = FALSE]
  treated <- recorded_columns(as.list(train))
  n_grid <- sum(vapply(treated, function(t) !is.null(t) && !is.na(t$step), TRUE))
  n_atoms <- sum(vapply(treated, function(t) if (is.null(t)) 0L else nrow(t$atoms), 1L))
  spread <- spread_table(train, treated)

  set.seed(2)
  today <- fit(train)
  set.seed(2)
  model <- fit(spread)
  ll_today <- predict(today, test)
  ll_today_cell <- cell_mean(today, test, treated, 64L)
  ll_point <- predict(model, test)
  ll_cell <- cell_mean(model, test, treated, 64L)
  ll_ks <- if (ncol(x) <= 6L) {
    log(ks::kde(as.matrix(spread), eval.points = as.matrix(test))$estimate)
  } else {
    NA_real_
  }
  mc <- mclust::densityMclust(as.matrix(spread), verbose = FALSE, plot = FALSE)
  ll_mclust <- predict(mc, as.matrix(test), logarithm = TRUE)

  aucs <- vapply(seq_len(reps), function(r) {
    set.seed(100 + r)
    whole <- spread_table(x, treated)
    a <- fit(x)
    b <- fit(whole)
    c(
      today = bench_cv_auc(x, as_doubles(simulate(a, nrow(x)))),
      treated = bench_cv_auc(x, snap_table(as_doubles(simulate(b, nrow(x))), treated))
    )
  }, numeric(2))

  results[[name]] <- data.frame(
    data = name, n = nrow(x), d = ncol(x), grid = n_grid, atoms = n_atoms,
    ll_today = mean(ll_today), ll_today_cell = mean(ll_today_cell), ll_point = mean(ll_point),
    ll_cell = mean(ll_cell), ll_ks = mean(ll_ks), ll_mclust = mean(ll_mclust),
    max_today = max(ll_today), max_point = max(ll_point),
    auc_today = mean(aucs["today", ]), auc_treated = mean(aucs["treated", ]),
    sd_today = stats::sd(aucs["today", ]), sd_treated = stats::sd(aucs["treated", ])
  )
  print(results[[name]], row.names = FALSE, digits = 4)

  # The density at the point against cell means, on the treated model.
  ref <- cell_mean(model, test, treated, 4096L)
  ref_gap <- mean(abs(ref - cell_mean(model, test, treated, 4096L, halton_rule = TRUE)))
  per_k <- 1000 / nrow(test)
  rows <- lapply(c(1L, 16L, 64L, 256L), function(n) {
    r <- if (n == 1L) timed(predict(model, test)) else timed(cell_mean(model, test, treated, n))
    data.frame(
      data = name, rule = if (n == 1L) "at point" else paste0("cell mean, ", n),
      error = mean(abs(r$value - ref)), max_error = max(abs(r$value - ref)),
      s_per_1000 = r$seconds * per_k, ref_gap = ref_gap
    )
  })
  choice[[name]] <- do.call(rbind, rows)
  print(choice[[name]], row.names = FALSE, digits = 3)
}

table <- do.call(rbind, results)
f <- function(v, d = 2) ifelse(is.na(v), "-", formatC(v, format = "f", digits = d))
cat("\n| data | n | d | grid cols | atoms | LL today | LL today cell | LL point | LL cell | LL ks | LL mclust | max today | max point | AUC today | AUC treated |\n")
cat("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf(
    "| %s | %d | %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
    data, n, d, grid, atoms, f(ll_today), f(ll_today_cell), f(ll_point), f(ll_cell), f(ll_ks),
    f(ll_mclust), f(max_today), f(max_point),
    sprintf("%.3f (%.3f)", auc_today, sd_today), sprintf("%.3f (%.3f)", auc_treated, sd_treated)
  )))
}
ch <- do.call(rbind, choice)
cat("\n| data | rule | mean abs error | max abs error | s per 1000 points | ref gap |\n")
cat("|---|---|---:|---:|---:|---:|\n")
for (i in seq_len(nrow(ch))) {
  with(ch[i, ], cat(sprintf(
    "| %s | %s | %s | %s | %s | %s |\n", data, rule, f(error, 4), f(max_error, 4),
    f(s_per_1000, 3), f(ref_gap, 4)
  )))
}
