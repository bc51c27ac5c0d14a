# Missing values in a table with a category drawn given its measurement:
# how far predict() of rows with holes lands from a numerical integral of
# the fitted density (a sum over the category's levels, 6,000 steps over
# the measurement's range widened by 4 sd on each side), and its seconds, with the tie part proposing the
# category given the measurement ("tie") and without it, each category
# proposed by its margin ("margin", the proposal before). Both run on the
# same fit in one process, so the figures differ only by the proposal.
#
# Tables: the threshold table of bench/ties.R (x normal, flag = x > 11,
# y linear in x with noise, z exponential; 150 rows) and birthwt (low is
# bwt < 2500). Ten rows of each, one fit per seed.
#
# Run from the package root, velmora installed in a library on R_LIBS:
#   Rscript bench/tie_holes.R [seeds]

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args)) seq_len(as.integer(args[[1L]])) else 1:3


# log of the sum over `also`'s values (if any) of the integral over `col`.
numerical <- function(fit, d, row, col, also) {
  v <- d[[col]]
  grid <- seq(min(v) - 4 * stats::sd(v), max(v) + 4 * stats::sd(v), length.out = 1 + 6000)
  width <- grid[2L] - grid[1L]
  y <- d[rep(row, length(grid)), , drop = FALSE]
  y[[col]] <- grid
  if (!is.null(also)) {
    values <- unique(d[[also]])
    y <- y[rep(seq_along(grid), length(values)), , drop = FALSE]
    y[[also]] <- rep(values, each = length(grid))
  }
  l <- stats::predict(fit, y)
  max(l) + log(sum(exp(l - max(l))) * width)
}

patterns <- list(
  threshold = list(c("x", "flag"), c("y", "flag"), c("x", NA)),
  birthwt = list(c("bwt", "low"), c("age", "low"), c("bwt", NA))
)

suppressMessages(library(velmora))
ns <- asNamespace("velmora")
with_tie <- ns$holes_model_proposal
without_tie <- function(object) {
  out <- with_tie(object)
  out$ties <- list()
  out
}

bench_begin("tie_holes", tag = paste0(length(seeds), "-seeds"))
cat("\nMean |predict() - numerical integral| over 10 rows and the seeds (nats),",
    "and seconds of the predict() of the 10 rows (summed over the seeds,",
    "the second of two runs):\n\n")
cat("| table | missing | error, tie | error, margin | seconds, tie | seconds, margin |\n")
cat("|---|---|---:|---:|---:|---:|\n")
for (name in names(patterns)) {
  res <- list()
  for (seed in seeds) {
    d <- if (name == "threshold") tie_threshold_table(150L, seed) else tie_birthwt()
    set.seed(seed)
    fit <- suppressMessages(velmora(d))
    rows <- round(seq(1, nrow(d), length.out = 10L))
    for (p in patterns[[name]]) {
      also <- if (is.na(p[2L])) NULL else p[2L]
      key <- paste(stats::na.omit(p), collapse = " and ")
      holed <- d[rows, ]
      holed[c(p[1L], also)] <- NA
      want <- vapply(rows, function(r) numerical(fit, d, r, p[1L], also), 0)
      for (way in c("tie", "margin")) {
        utils::assignInNamespace("holes_model_proposal",
                                 if (way == "tie") with_tie else without_tie, "velmora")
        # The second of two runs: the first pays for what a session loads
        # once.
        got <- stats::predict(fit, holed)
        secs <- system.time(got <- stats::predict(fit, holed))[["elapsed"]]
        r <- res[[key]]
        if (is.null(r)) r <- list(err = list(tie = NULL, margin = NULL), secs = c(tie = 0, margin = 0))
        r$err[[way]] <- c(r$err[[way]], abs(got - want))
        r$secs[[way]] <- r$secs[[way]] + secs
        res[[key]] <- r
      }
      utils::assignInNamespace("holes_model_proposal", with_tie, "velmora")
    }
  }
  for (key in names(res)) {
    r <- res[[key]]
    cat(sprintf("| %s | %s | %.4f | %.4f | %.2f | %.2f |\n", name, key,
                mean(r$err$tie), mean(r$err$margin), r$secs[["tie"]], r$secs[["margin"]]))
  }
}
bench_end()
