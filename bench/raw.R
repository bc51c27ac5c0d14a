# The real data sets as recorded, with their whole-number columns declared
# discrete, against the same rows spread over their recording cells by hand
# (the spreading of bench/data.R), under the default support.
#
# On raw data predict() gives the log of (probability of the discrete values
# x density of the others). A discrete column of cell width 1 turns a density
# into a probability over a cell of volume 1, so the two figures are on the
# same scale and compare directly with the peers' figures on spread data in
# bench/README.md.
#
# Needs a velmora with discrete columns (the `discrete` argument). Run from
# the package root:
#   Rscript bench/raw.R          # ten seeds per fit
#   Rscript bench/raw.R quick    # three
suppressPackageStartupMessages(library(velmora))
if (!"discrete" %in% names(formals(velmora))) {
  stop("this velmora has no `discrete` argument; install one with discrete columns.")
}
quick <- "quick" %in% commandArgs(trailingOnly = TRUE)
n_seeds <- if (quick) 3L else 10L

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))
bench_begin("raw", tag = if (quick) "quick")

real_sets <- c("faithful", "geyser", "GvHD.pos", "hsct", "quakes", "iris")
data_sets <- bench_data("held_out", extra = TRUE)[real_sets]

score <- function(train, test, ...) {
  out <- vapply(seq_len(n_seeds), function(seed) {
    set.seed(seed)
    fit <- velmora(train, ...)
    ld <- predict(fit, test)
    c(mean(ld), sum(ld == -Inf))
  }, numeric(2))
  c(loglik = mean(out[1L, ]), n_inf = max(out[2L, ]))
}

# A log probability of cells of width w per discrete column, minus the sum of
# log w, is on the scale of a log density.
score_raw <- function(r, ...) {
  tryCatch(score(as.data.frame(r$train), as.data.frame(r$test), ...),
           error = function(e) {
             message(conditionMessage(e))
             c(loglik = NA, n_inf = NA)
           })
}

cat("| data | whole-number columns | spread, default | raw, whole-number columns discrete | raw, every column discrete at its recording step (per unit volume) |\n")
cat("| --- | --- | --- | --- | --- |\n")
for (name in real_sets) {
  # Both forms hold the same rows, and the same rows are held out: the
  # split depends only on a fixed seed and the number of rows.
  ds <- data_sets[[name]]
  s <- split_data(ds$x)
  r <- split_data(ds$recorded)
  disc <- colnames(ds$recorded)[ds$discrete]
  step <- ds$step
  a <- score(as.data.frame(s$train), as.data.frame(s$test))
  b <- score_raw(r, discrete = if (length(disc)) disc else rep(FALSE, ncol(r$train)))
  c <- score_raw(r, step = step)
  fmt <- function(v) {
    if (is.na(v[["loglik"]])) return("error")
    sprintf("%.3f%s", v[["loglik"]],
            if (v[["n_inf"]] > 0) sprintf(" (%d rows -Inf)", as.integer(v[["n_inf"]])) else "")
  }
  c[["loglik"]] <- c[["loglik"]] - sum(log(step))
  cat(sprintf("| %s | %s | %s | %s | %s |\n", name,
              if (length(disc)) paste(disc, collapse = ", ") else "none",
              fmt(a), fmt(b), fmt(c)))
}
bench_end()
