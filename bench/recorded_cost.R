# Cost of predict() with recorded columns: the mean density over each
# point's cells, integrated adaptively, against the density at the point.
#
# Data: 2 continuous columns and 2 recorded ones (one decimal, whole units),
# 2000 training rows; predict() on `rows` held-out rows. Timed side by side
# in one process, median of 3 runs:
#   recorded     the fitted model, as predict() evaluates it;
#   same trees   the same model with its columns marked continuous: the
#                density at the point, the cost without cells;
#   off          a model fitted with `recorded = FALSE` (its own trees).
# The ratio to "same trees" is the cost of the cells; evaluations per row
# count the rows given to the model's log density.
#
# Usage: Rscript bench/recorded_cost.R [rows]

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"))
ns <- velmora_internals(c("model_log_density", "cell_log_mass_adaptive"))
args <- commandArgs(trailingOnly = TRUE)
n_rows <- if (length(args) >= 1L) as.integer(args[1L]) else 10000L

make_data <- function(n) {
  x1 <- stats::rnorm(n)
  x2 <- stats::rnorm(n) + x1
  data.frame(
    x1 = x1, x2 = x2,
    r1 = round(stats::rnorm(n, x1, 1), 1),
    r2 = round(stats::rgamma(n, 3, 0.3))
  )
}

set.seed(1)
train <- make_data(2000L)
test <- make_data(n_rows)
fit <- suppressMessages(velmora(train, base = "none"))
stopifnot(all(vapply(fit$columns[3:4], function(col) col$kind, "") == "recorded"))
plain <- fit
plain$columns[] <- lapply(plain$columns, function(col) {
  col$kind <- "continuous"; col$step <- NA_real_; col$origin <- NA_real_
  col$atoms <- list(value = numeric(), width = numeric())
  col
})
set.seed(1)
off <- velmora(train, base = "none", recorded = FALSE)

median_time <- function(f) {
  stats::median(vapply(1:3, function(i) system.time(f())[["elapsed"]], 0))
}
evaluations <- 0
counted <- function(object, points) {
  log_density <- function(p) {
    evaluations <<- evaluations + nrow(p)
    ns$model_log_density(object, p)
  }
  rule <- object$cell_rule
  ns$cell_log_mass_adaptive(points, object$columns, log_density,
                            sizes = rule$sizes, tolerance = rule$tolerance)
}
invisible(counted(fit, as.matrix(test)))

times <- c(
  recorded = median_time(function() predict(fit, test)),
  same_trees = median_time(function() predict(plain, test)),
  off = median_time(function() predict(off, test))
)
cat(sprintf("rows %d, trees: model %d, off %d\n", n_rows,
            length(fit$components[[1]]$members[[1]]$trees), length(off$components[[1]]$members[[1]]$trees)))
cat(sprintf("evaluations per row (recorded): %.1f, rule %s at tolerance %s\n",
            evaluations / n_rows, paste(fit$cell_rule$sizes, collapse = "/"),
            format(fit$cell_rule$tolerance)))
print(data.frame(seconds = times, ratio_to_same_trees = times / times[["same_trees"]]),
      digits = 3)
