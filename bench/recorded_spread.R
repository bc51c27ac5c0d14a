# Spreading recorded values wider than their cells.
#
# At fit time each value of a recorded column is spread uniformly over its
# cell; on small tables with few rows per cell the trees then learn which
# cells are occupied, and the fitted density jumps at cell edges. Here each
# value is spread instead over its cell plus an independent uniform of
# (w - 1) cells, w in 1 (the fit as it is), 1.5, 2 (the triangle of
# half-width one cell) and 3, through the internal `recorded_spread_width`.
# predict() still gives the mean fitted density over the point's own cell.
#
# Data: tables shipped with R; `fits` rounds per table, round i an 80/20
# split under seed 20 + i and one fit per width under seed i, so that the
# widths of a round see the same rows and the same first random draws. For
# each fit:
#   held-out   mean log density of the held-out rows by predict() (default
#              adaptive rule over cells), nats; "vs w=1" its difference to
#              the fit of width 1 of the same round, mean [min, max];
#   err 4/8/16 mean abs error of lattice rules of 4, 8 and 16 points against
#              a 4096-point lattice, on at most 200 held-out rows, nats;
#   adaptive   mean abs error of the default adaptive rule against the same
#              reference, and its evaluations of the density per row;
#   time       predict() on the held-out rows (10 calls, median of 3
#              rounds, each round timing every width in turn), in one
#              process, as a ratio to w = 1 of the same fit seed.
# Figures are means over the fits.
#
# Usage: Rscript bench/recorded_spread.R [fits] [--data=quakes,iris,...]

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "common.R"))
source(file.path("bench", "internals.R"))
ns <- velmora_internals(c("cell_log_mass", "cell_log_mass_adaptive", "cell_rule",
                          "is_cell_column", "model_log_density", "take_rows",
                          "recorded_spread_width"))
args <- commandArgs(trailingOnly = TRUE)
only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
args <- grep("^--", args, value = TRUE, invert = TRUE)
n_fits <- if (length(args) >= 1L) as.integer(args[1L]) else 2L
ref_rows <- 200L
widths <- c(1, 1.5, 2, 3)

sets <- list(
  quakes = function() datasets::quakes,
  airquality = function() stats::na.omit(datasets::airquality),
  mtcars = function() datasets::mtcars,
  iris = function() datasets::iris[, 1:4],
  faithful = function() datasets::faithful,
  swiss = function() datasets::swiss
)
if (length(only)) sets <- sets[strsplit(only, ",")[[1L]]]

fit_with_width <- function(data, w, seed) {
  with_internal_replaced("recorded_spread_width", w, {
    set.seed(seed)
    suppressMessages(velmora(data))
  })
}

# Errors of the fixed lattices and of the adaptive rule against the
# reference, and the adaptive rule's evaluations per row.
integration <- function(fit, test) {
  sub <- test[seq_len(min(ref_rows, nrow(test))), , drop = FALSE]
  pts <- ns$take_rows(fit, sub, seq_len(nrow(sub)), seq_len(ncol(sub)), "x")
  cols <- fit$columns
  k <- sum(ns$is_cell_column(cols))
  calls <- 0
  ld <- function(p) {
    calls <<- calls + nrow(p)
    ns$model_log_density(fit, p)
  }
  ref <- ns$cell_log_mass(pts, cols, ld, rule = ns$cell_rule(k, 4096L))
  err <- vapply(c(4L, 8L, 16L), function(n) {
    mean(abs(ns$cell_log_mass(pts, cols, ld, rule = ns$cell_rule(k, n)) - ref))
  }, 0)
  calls <- 0
  adaptive <- ns$cell_log_mass_adaptive(pts, cols, ld)
  c(k = k, err4 = err[1L], err8 = err[2L], err16 = err[3L],
    err_adaptive = mean(abs(adaptive - ref)), evals = calls / nrow(pts))
}

bench_begin("recorded_spread", args = commandArgs(trailingOnly = TRUE))
stopifnot(ns$recorded_spread_width == 1)
cat(sprintf("fits per table and width: %d; errors at the first %d held-out rows\n\n",
            n_fits, ref_rows))
cat("| data | rows train/test | cell cols | w | held-out | vs w=1 | err 4 | err 8 | err 16 | adaptive err | evals/row | time x w=1 |\n")
cat("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (s in names(sets)) {
  data <- sets[[s]]()
  rows <- list()
  time <- matrix(0, n_fits, length(widths))
  for (seed in seq_len(n_fits)) {
    set.seed(20 + seed)
    train_rows <- sample.int(nrow(data), round(0.8 * nrow(data)))
    train <- data[train_rows, , drop = FALSE]
    test <- data[-train_rows, , drop = FALSE]
    fits <- lapply(widths, fit_with_width, data = train, seed = seed)
    for (i in seq_along(widths)) {
      rows[[length(rows) + 1L]] <- c(
        w = widths[i], seed = seed, heldout = mean(predict(fits[[i]], test)),
        integration(fits[[i]], test)
      )
    }
    # Side by side: each of 3 rounds times every width once, so that a
    # change of load falls on all of them.
    rounds <- replicate(3L, vapply(fits, function(f) {
      system.time(for (r in 1:10) predict(f, test))[["elapsed"]]
    }, 0))
    time[seed, ] <- apply(matrix(rounds, nrow = length(widths)), 1L, stats::median)
  }
  tab <- as.data.frame(do.call(rbind, rows))
  ratio <- colMeans(time / time[, 1L])
  base <- tab$heldout[tab$w == 1]
  for (i in seq_along(widths)) {
    m <- colMeans(tab[tab$w == widths[i], , drop = FALSE])
    gain <- tab$heldout[tab$w == widths[i]] - base
    cat(sprintf("| %s | %d/%d | %g | %s | %.3f | %+.3f [%+.3f, %+.3f] | %.4f | %.4f | %.4f | %.4f | %.1f | %.2f |\n",
                s, nrow(train), nrow(test), m[["k"]], format(widths[i]), m[["heldout"]],
                mean(gain), min(gain), max(gain),
                m[["err4"]], m[["err8"]], m[["err16"]], m[["err_adaptive"]],
                m[["evals"]], ratio[i]))
  }
}
bench_end()
