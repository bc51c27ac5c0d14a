# Cost and error of ways to integrate the fitted density over the cells of
# discrete and recorded columns.
#
# Models: 3 continuous columns and 1, 2 or 3 discrete ones (a count, then a
# 4-level factor, then a logical), fitted to 10,000 rows; and four tables
# shipped with R whose columns are all recorded (faithful, quakes,
# airquality, mtcars). Each is compared with the all-continuous model of the
# same columns: fitted with `discrete` and `recorded` off (factors and
# logicals as their codes), as a user would have had it before cells.
#
# Error: log(probability x density) against a 4096-point lattice, in nats, at
# the first `ref_rows` rows (the reference costs 4096 evaluations per row).
# Evaluations: points given to the model's log density per row. Time: median
# of 3 runs, side by side in one process, on `rows` rows (the design's own
# rows; for the tables, draws of the model, which fall on the grid as real
# rows do), as ratios against
#   - "point": the same model's log density at the rows' cell centres, one
#     evaluation per row, which is what a cell costs at the least;
#   - "continuous": the all-continuous model's log density at the rows.
# Among the methods: the rule of a fixed size per number of columns on cells
# that models fitted before fits chose their rule keep, and the rule the fit
# chose at its own rows (measure_cell_rule()), which predict() uses. The last
# row of each model is predict() itself, against predict() on the
# all-continuous model. A last table gives the seconds a fit spends
# choosing its rule against those of the whole fit.
#
# Usage: Rscript bench/cells_cost.R [rows] [ref_rows] [--data=k1,quakes,...]

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
ns <- velmora_internals(c("cell_log_mass", "cell_log_mass_adaptive", "cell_rule",
                          "cell_level_sizes", "measure_cell_rule", "model_components", "cell_layout", "is_cell_column",
                          "model_log_density", "take_rows"))
args <- commandArgs(trailingOnly = TRUE)
only <- sub("^--data=", "", grep("^--data=", args, value = TRUE))
args <- grep("^--", args, value = TRUE, invert = TRUE)
n_rows <- if (length(args) >= 1L) as.integer(args[1L]) else 10000L
ref_rows <- if (length(args) >= 2L) as.integer(args[2L]) else 300L

design <- function(n, k) {
  set.seed(1)
  x1 <- stats::rnorm(n)
  x2 <- stats::rnorm(n) + x1
  x3 <- stats::rexp(n)
  x <- data.frame(
    x1 = x1, x2 = x2, x3 = x3,
    count = stats::rpois(n, exp(1 + 0.5 * x1)),
    group = factor(sample(c("a", "b", "c", "d"), n, TRUE,
                          prob = c(0.4, 0.3, 0.2, 0.1))),
    flag = stats::runif(n) < stats::plogis(x2)
  )
  x[, seq_len(3L + k)]
}
sets <- list(
  k1 = function() design(n_rows, 1L),
  k2 = function() design(n_rows, 2L),
  k3 = function() design(n_rows, 3L),
  faithful = function() datasets::faithful,
  quakes = function() datasets::quakes,
  airquality = function() stats::na.omit(datasets::airquality),
  mtcars = function() datasets::mtcars
)
if (length(only)) sets <- sets[strsplit(only, ",")[[1L]]]

median_time <- function(f) {
  stats::median(vapply(1:3, function(i) system.time(f())[["elapsed"]], 0))
}

methods <- function(k, rule) {
  fixed <- function(n) {
    list(name = sprintf("lattice %d", n), f = function(p, cols, ld) {
      ns$cell_log_mass(p, cols, ld, rule = ns$cell_rule(k, n))
    })
  }
  adaptive <- function(sizes, label = NULL) {
    list(
      name = if (is.null(label)) sprintf("adaptive %s", paste(sizes, collapse = "/")) else label,
      f = function(p, cols, ld) {
        ns$cell_log_mass_adaptive(p, cols, ld, sizes = sizes, tolerance = 0.03)
      }
    )
  }
  c(lapply(c(1L, 4L, 8L, 16L), fixed),
    list(adaptive(if (k <= 1L) c(8L, 32L) else c(16L, 64L), "adaptive 8/32 or 16/64, the first default")),
    lapply(list(c(4L, 16L), c(6L, 24L), c(8L, 32L), c(12L, 48L)), adaptive),
    # Three times the size: the second rule holds the first.
    lapply(list(c(6L, 18L), c(8L, 24L), c(16L, 48L)), adaptive),
    list(list(name = sprintf("per-k default before fits chose (%s)", paste(ns$cell_level_sizes(k), collapse = "/")),
              f = function(p, cols, ld) ns$cell_log_mass_adaptive(p, cols, ld))),
    list(list(name = sprintf("**chosen by the fit** (%s, tolerance %s)",
                             paste(rule$sizes, collapse = "/"), format(rule$tolerance)),
              f = function(p, cols, ld) {
                ns$cell_log_mass_adaptive(p, cols, ld, sizes = rule$sizes,
                                          tolerance = rule$tolerance)
              })))
}

as_codes <- function(x) as.data.frame(lapply(x, as.double))

cat(sprintf("rows %d, errors at the first %d; tolerance 0.03 unless the method says otherwise\n\n",
            n_rows, ref_rows))
cat("| model | k | method | evaluations / row | mean abs error | max abs error | x point | x continuous |\n")
cat("|---|---:|---|---:|---:|---:|---:|---:|\n")
choice_times <- list()
for (s in names(sets)) {
  data <- sets[[s]]()
  set.seed(2)
  t_fit <- system.time(fit <- suppressMessages(velmora(data)))[["elapsed"]]
  t_choice <- median_time(function() {
    ns$measure_cell_rule(ns$model_components(fit), fit$columns, fit$sample)
  })
  set.seed(2)
  cont <- suppressMessages(velmora(as_codes(data), discrete = rep(FALSE, ncol(data)),
                                   recorded = FALSE))
  rows <- if (startsWith(s, "k")) data else {
    set.seed(3)
    simulate(fit, n_rows)
  }
  pts <- ns$take_rows(fit, rows, seq_len(nrow(rows)), seq_len(ncol(rows)), "x")
  pts_cont <- ns$take_rows(cont, as_codes(rows), seq_len(nrow(rows)),
                           seq_len(ncol(rows)), "x")
  cols <- fit$columns
  cells <- which(ns$is_cell_column(cols))
  k <- length(cells)
  centres <- ns$cell_layout(pts, cols, cells)$points
  calls <- 0
  ld <- function(p) {
    calls <<- calls + nrow(p)
    ns$model_log_density(fit, p)
  }
  sub <- pts[seq_len(min(ref_rows, nrow(pts))), , drop = FALSE]
  ref <- ns$cell_log_mass(sub, cols, ld, rule = ns$cell_rule(k, 4096L))
  t_point <- median_time(function() ns$model_log_density(fit, centres))
  t_cont <- median_time(function() ns$model_log_density(cont, pts_cont))
  for (m in methods(k, fit$cell_rule)) {
    calls <- 0
    err <- m$f(sub, cols, ld) - ref
    per_row <- calls / nrow(sub)
    t <- median_time(function() m$f(pts, cols, ld))
    cat(sprintf("| %s | %d | %s | %.1f | %.4f | %.4f | %.1f | %.1f |\n", s, k, m$name,
                per_row, mean(abs(err)), max(abs(err)), t / t_point, t / t_cont))
  }
  t_pred <- median_time(function() predict(fit, rows))
  t_pred_cont <- median_time(function() predict(cont, as_codes(rows)))
  cat(sprintf("| %s | %d | predict(), default | | | | | %.1f |\n", s, k,
              t_pred / t_pred_cont))
  choice_times[[s]] <- c(fit = t_fit, choice = t_choice)
}

cat("\nTime a fit spends choosing its rule over cells (seconds, median of 3):\n\n")
cat("| model | fit | choosing the rule | share |\n|---|---:|---:|---:|\n")
for (s in names(choice_times)) {
  t <- choice_times[[s]]
  cat(sprintf("| %s | %.2f | %.2f | %.0f%% |\n", s, t[["fit"]], t[["choice"]],
              100 * t[["choice"]] / t[["fit"]]))
}
