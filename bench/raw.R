# The real data sets as recorded, with their whole-number columns declared
# discrete, against the same rows spread over their recording cells by hand
# (the spreading of bench/defaults.R), under the default support.
#
# On raw data predict() gives the log of (probability of the discrete values
# x density of the others). A discrete column of cell width 1 turns a density
# into a probability over a cell of volume 1, so the two figures are on the
# same scale and compare directly with the peers' figures on spread data in
# bench/README.md.
#
# Needs a velmora with discrete columns (the `discrete` argument). Run from
# the package root:
#   Rscript bench/raw.R
suppressPackageStartupMessages(library(velmora))
if (!"discrete" %in% names(formals(velmora))) {
  stop("this velmora has no `discrete` argument; install one with discrete columns.")
}
n_seeds <- 10L

source(file.path("bench", "data.R"))

real_sets <- c("faithful", "geyser", "GvHD.pos", "hsct", "quakes", "iris")
spread <- load_data(raw = FALSE, extra = TRUE)[real_sets]
raw <- load_data(raw = TRUE, extra = TRUE)[real_sets]

score <- function(train, test, ...) {
  out <- vapply(seq_len(n_seeds), function(seed) {
    set.seed(seed)
    fit <- velmora(train, ...)
    ld <- predict(fit, test)
    c(mean(ld), sum(ld == -Inf))
  }, numeric(2))
  c(loglik = mean(out[1L, ]), n_inf = max(out[2L, ]))
}

cat("| data | discrete columns | spread, default | raw, discrete declared | -Inf rows (raw) |\n")
cat("| --- | --- | --- | --- | --- |\n")
for (name in real_sets) {
  # The same rows are held out in both forms: split_data() draws the split
  # from a fixed seed and the number of rows.
  s <- split_data(spread[[name]]$x)
  r <- split_data(raw[[name]]$x)
  disc <- raw[[name]]$discrete
  a <- score(as.data.frame(s$train), as.data.frame(s$test))
  b <- score(as.data.frame(r$train), as.data.frame(r$test),
             discrete = if (length(disc)) disc else FALSE)
  cat(sprintf("| %s | %s | %.3f | %.3f | %d |\n", name,
              if (length(disc)) paste(disc, collapse = ", ") else "none",
              a[["loglik"]], b[["loglik"]], as.integer(b[["n_inf"]])))
}
