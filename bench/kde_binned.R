# Is ks's binned kernel estimate a density where accuracy.R would score it?
#
#   Rscript bench/kde_binned.R          # about half a minute
#
# For every data set of bench_data("accuracy") in at most four variables,
# the kernel estimate with accuracy.R's bandwidth is evaluated at the
# held-out rows twice: binned (ks's default above 500 rows in two
# variables and 1,000 in three or four, and what accuracy.R used up to four
# variables before) and exactly, as a sum of kernels. The binned estimate is
# computed on ks's default grid (151^2, 31^3 or 15^4 points) and read at a
# point by interpolating between grid points; its integral is taken on that
# grid (sum of the grid values times the volume of a grid cell). A second
# table scales the bandwidth matrix on GvHD.pos and iris: a density
# estimate whose held-out score rises as its bandwidth shrinks far below
# the plug-in choice is scoring its grid, not the data.
# Needs ks and mclust (data); velmora is not used.

source(file.path("bench", "common.R"))
source(file.path("bench", "data.R"))

# The bandwidth of accuracy.R's ks method: plug-in, selected on 500 rows
# above two variables and rescaled by the n^(-2 / (d + 4)) rate.
kde_bandwidth <- function(train) {
  d <- ncol(train)
  if (d > 2L && nrow(train) > 500L) {
    set.seed(2L)
    h <- ks::Hpi(train[sample(nrow(train), 500L), ])
    h * (500 / nrow(train))^(2 / (d + 4))
  } else {
    ks::Hpi(train)
  }
}

binned_and_exact <- function(train, test, h) {
  grid <- ks::kde(train, H = h, binned = TRUE)
  spacing <- vapply(grid$eval.points, function(g) g[2L] - g[1L], numeric(1))
  list(
    grid = length(grid$eval.points[[1L]]),
    spacing = spacing / sqrt(diag(h)),
    integral = sum(grid$estimate) * prod(spacing),
    binned = mean(log(stats::predict(grid, x = test))),
    exact = mean(log(ks::kde(train, H = h, eval.points = test, binned = FALSE)$estimate))
  )
}

bench_begin("kde_binned")
data_sets <- bench_data("accuracy")
data_sets <- data_sets[vapply(data_sets, function(ds) ncol(ds$x) <= 4L, TRUE)]
cat("| data | n train x d | grid per axis | grid spacing / bandwidth sd | integral of binned | binned | exact | binned - exact |\n")
cat("|---|---|---:|---|---:|---:|---:|---:|\n")
for (name in names(data_sets)) {
  parts <- split_data(data_sets[[name]]$x)
  r <- binned_and_exact(parts$train, parts$test, kde_bandwidth(parts$train))
  cat(sprintf("| %s | %d x %d | %d | %.2f to %.2f | %.3f | %.3f | %.3f | %+.3f |\n",
              name, nrow(parts$train), ncol(parts$train), r$grid, min(r$spacing),
              max(r$spacing), r$integral, r$binned, r$exact, r$binned - r$exact))
}

cat("\nBandwidth matrix scaled by c^2 (bandwidths by c):\n\n")
scales <- c(0.5, 0.75, 1, 1.5, 2)
cat("| data | estimate |", paste(sprintf("c = %g", scales), collapse = " | "), "|\n")
cat("|---|---|", paste(rep("---:|", length(scales)), collapse = ""), "\n", sep = "")
for (name in c("GvHD.pos", "iris")) {
  parts <- split_data(data_sets[[name]]$x)
  h <- kde_bandwidth(parts$train)
  r <- lapply(scales, function(c) binned_and_exact(parts$train, parts$test, h * c^2))
  for (kind in c("binned", "exact")) {
    cat(sprintf("| %s | %s | %s |\n", name, kind,
                paste(sprintf("%.3f", vapply(r, `[[`, numeric(1), kind)), collapse = " | ")))
  }
}
bench_end()
