# Cost and error of ways to integrate the fitted density over the cells of
# discrete columns, for models of 3 continuous and 1, 2 or 3 discrete
# columns (a count, then a 4-level factor, then a logical).
#
# Each method is run on the same rows. Error: log(probability x density)
# against a 4096-point lattice, in nats, at the first `ref_rows` rows (the
# reference costs 4096 evaluations per row). Time: the whole `rows` rows,
# against the log density of a model of the same columns all fitted as
# continuous, side by side in one process, median of 3 runs; the ratio is
# what matters on a shared machine. Evaluations are rows given to the
# model's log density per row.
#
# Usage: Rscript bench/cells_cost.R [rows] [ref_rows]

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
ns <- velmora_internals(c("cell_log_mass", "cell_log_mass_adaptive", "cell_rule",
                          "model_log_density", "take_rows"))
args <- commandArgs(trailingOnly = TRUE)
n_rows <- if (length(args) >= 1L) as.integer(args[1L]) else 10000L
ref_rows <- if (length(args) >= 2L) as.integer(args[2L]) else 2000L

make_data <- function(n) {
  set.seed(1)
  x1 <- stats::rnorm(n)
  x2 <- stats::rnorm(n) + x1
  x3 <- stats::rexp(n)
  data.frame(
    x1 = x1, x2 = x2, x3 = x3,
    count = stats::rpois(n, exp(1 + 0.5 * x1)),
    group = factor(sample(c("a", "b", "c", "d"), n, TRUE,
                          prob = c(0.4, 0.3, 0.2, 0.1))),
    flag = stats::runif(n) < stats::plogis(x2)
  )
}

median_time <- function(f) {
  stats::median(vapply(1:3, function(i) system.time(f())[["elapsed"]], 0))
}

methods <- function(k) {
  fixed <- function(n) {
    list(name = sprintf("lattice %d", n), f = function(p, cols, ld) {
      ns$cell_log_mass(p, cols, ld, rule = ns$cell_rule(k, n))
    })
  }
  adaptive <- function(sizes, tol) {
    list(
      name = sprintf("adaptive %s, tol %g", paste(sizes, collapse = "/"), tol),
      f = function(p, cols, ld) {
        ns$cell_log_mass_adaptive(p, cols, ld, sizes = sizes, tolerance = tol)
      }
    )
  }
  c(
    list(list(name = "default of 0.2.0", f = function(p, cols, ld) {
      ns$cell_log_mass(p, cols, ld)
    })),
    lapply(c(1L, 4L, 8L, 16L, 32L), fixed),
    list(adaptive(c(8L, 32L, 128L), 0.01)),
    list(list(name = "velmora default now", f = function(p, cols, ld) {
      ns$cell_log_mass_adaptive(p, cols, ld)
    }))
  )
}

x <- make_data(n_rows)
cat(sprintf("%d rows, errors at the first %d\n\n", n_rows, ref_rows))
cat("| k | method | evaluations / row | mean abs error | max abs error | time ratio |\n")
cat("|---:|---|---:|---:|---:|---:|\n")
for (k in 1:3) {
  data <- x[, seq_len(3L + k)]
  set.seed(2)
  fit <- suppressMessages(velmora(data))
  set.seed(2)
  cont <- suppressMessages(velmora(as.data.frame(lapply(data, as.double)),
                                   discrete = rep(FALSE, ncol(data))))
  pts <- ns$take_rows(fit, data, seq_len(n_rows), seq_len(ncol(data)), "x")
  pts_cont <- ns$take_rows(cont, as.data.frame(lapply(data, as.double)),
                           seq_len(n_rows), seq_len(ncol(data)), "x")
  calls <- 0
  ld <- function(p) {
    calls <<- calls + nrow(p)
    ns$model_log_density(fit, p)
  }
  sub <- pts[seq_len(ref_rows), , drop = FALSE]
  ref <- ns$cell_log_mass(sub, fit$columns, ld, rule = ns$cell_rule(k, 4096L))
  for (m in methods(k)) {
    calls <- 0
    err <- m$f(sub, fit$columns, ld) - ref
    per_row <- calls / ref_rows
    t_cont <- median_time(function() ns$model_log_density(cont, pts_cont))
    t_disc <- median_time(function() m$f(pts, fit$columns, ld))
    cat(sprintf("| %d | %s | %.1f | %.4f | %.4f | %.1f |\n", k, m$name, per_row,
                mean(abs(err)), max(abs(err)), t_disc / t_cont))
  }
}
