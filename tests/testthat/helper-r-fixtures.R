# Small fits shared by the R-interface tests; budgets are kept low so the
# suite stays fast. They are single fits on the variables' own axes unless
# asked, so that the support box is in the units of the data.
quick_fit <- function(x, ..., base = "none", n_models = 1L, seed = 1L) {
  set.seed(seed)
  velmora(x, n_trees_marginal = 5L, n_trees_joint = 20L, base = base,
          n_models = n_models, ...)
}

two_clusters <- function(n = 200L, seed = 3L) {
  set.seed(seed)
  half <- n %/% 2L
  data.frame(
    a = c(stats::rnorm(half, 0, 1), stats::rnorm(n - half, 5, 0.5)),
    b = c(stats::rnorm(half, 10, 2), stats::rnorm(n - half, 0, 1))
  )
}

# A model written with saveRDS() and read back predicts, simulates and keeps
# its residuals exactly as before.
expect_survives_rds <- function(fit) {
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(fit, path)
  back <- readRDS(path)
  pts <- two_clusters(30L, seed = 8)
  expect_identical(predict(back, pts), predict(fit, pts))
  expect_identical(simulate(back, 50, seed = 2), simulate(fit, 50, seed = 2))
  expect_identical(residuals(back), residuals(fit))
}

# Rows of saved points with some but not all values missing: they had NA
# when the fixtures were made, and now the density of their observed values.
partly_missing <- function(points) {
  miss <- if (is.null(dim(points))) matrix(is.na(points)) else is.na(as.matrix(points))
  rowSums(miss) > 0L & rowSums(miss) < ncol(miss)
}

# Saved densities at the rows with no or all values missing; a finite
# density of the observed values at the others.
expect_saved_density <- function(got, want, points, ...) {
  partly <- partly_missing(points)
  expect_identical(got[!partly], want[!partly], ...)
  expect_true(all(is.finite(got[partly])), ...)
}
