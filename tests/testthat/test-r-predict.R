test_that("predict() gives -Inf outside the support and integrates missing values out", {
  x <- two_clusters(120L)
  fit <- quick_fit(x, support = cbind(c(-5, -10), c(10, 20)))
  pts <- data.frame(
    a = c(0, -5, 10, -5.001, 0, 0, Inf, NA),
    b = c(10, -10, 20, 0, 20.5, NA, 0, 0)
  )
  ld <- predict(fit, pts)
  expect_length(ld, nrow(pts))
  expect_true(all(is.finite(ld[1:3])))
  expect_identical(ld[c(4L, 5L, 7L)], rep(-Inf, 3))
  # A missing value is integrated out: the density of the other column.
  expect_true(all(is.finite(ld[c(6L, 8L)])))
  d <- predict(fit, pts, type = "density")
  expect_equal(d[1:3], exp(ld[1:3]))
  expect_identical(d[c(4L, 5L, 7L)], rep(0, 3))
})

test_that("predict() matches columns by name and handles zero rows", {
  x <- two_clusters(120L)
  fit <- quick_fit(x)
  pts <- x[1:10, ]
  reordered <- data.frame(extra = 1, b = pts$b, a = pts$a)
  expect_identical(predict(fit, reordered), predict(fit, pts))
  expect_identical(predict(fit, unname(as.matrix(pts))), predict(fit, pts))
  expect_identical(predict(fit, x[0, ]), numeric(0))

  # All points outside: no native call needed, every value -Inf.
  boxed <- quick_fit(x, support = cbind(c(-5, -10), c(10, 20)))
  expect_identical(predict(boxed, data.frame(a = c(-1e6, 1e6), b = 0)), c(-Inf, -Inf))
})

test_that("a one-variable model accepts a vector and integrates to about one", {
  set.seed(5)
  fit <- quick_fit(stats::rnorm(300L), support = cbind(-5, 5))
  grid <- seq(fit$support[1L, 1L], fit$support[1L, 2L], length.out = 2001L)
  dens <- predict(fit, grid, type = "density")
  step <- diff(grid[1:2])
  expect_equal(sum(dens) * step, 1, tolerance = 0.01)
})
