# Simulation. Expected samples are computed in R from the same uniforms,
# which set.seed reproduces: the routine draws N x d uniforms point-major.

# Inverse map of a single root split of dimension `dim` on the unit interval.
invert_one_split <- function(u, l, theta) {
  ifelse(u <= theta, (l / theta) * u, l + ((1 - l) / (1 - theta)) * (u - theta))
}

test_that("the 0.25 / 0.75 example and the mapping onto the support", {
  expect_equal(invert_one_split(c(0.4, 0.9), 0.5, 0.8), c(0.25, 0.75))
  support <- rbind(c(2, 6), c(-1, 0))
  set.seed(11)
  x <- simulate_model(list(one_split(0.5, 0.8)), 50L, support)
  set.seed(11)
  u <- draw_uniforms(50, 2)
  expect_identical(dim(x), c(50L, 2L))
  expect_equal(x[, 1], 4 * invert_one_split(u[1, ], 0.5, 0.8) + 2, tolerance = 1e-14)
  # The second row of the support is never split: it stays uniform.
  expect_equal(x[, 2], 1 * u[2, ] - 1, tolerance = 1e-14)
})

test_that("trees are inverted from the last fitted to the first", {
  trees <- list(one_split(0.5, 0.8), one_split(0.3, 0.6))
  set.seed(5)
  x <- simulate_model(trees, 40L, unit_support(1))
  set.seed(5)
  u <- draw_uniforms(40, 1)
  expected <- invert_one_split(invert_one_split(u[1, ], 0.3, 0.6), 0.5, 0.8)
  expect_equal(x[, 1], expected, tolerance = 1e-14)
})

test_that("no trees or a lone leaf give uniform draws on the support", {
  support <- rbind(c(0, 10), c(-5, -3))
  set.seed(3)
  empty <- simulate_model(list(), 20L, support)
  set.seed(3)
  leaf <- simulate_model(list(serial_tree(-1L)), 20L, support)
  set.seed(3)
  u <- draw_uniforms(20, 2)
  expect_identical(empty, leaf)
  expect_identical(empty, t((support[, 2] - support[, 1]) * u + support[, 1]))
})

test_that("lone leaves between split trees leave the draws unchanged", {
  leaf <- serial_tree(-1L)
  splits <- list(one_split(0.5, 0.8), one_split(0.4, 0.3, dim = 1L))
  set.seed(8)
  plain <- simulate_model(splits, 30L, unit_support(2))
  set.seed(8)
  mixed <- simulate_model(list(leaf, splits[[1]], leaf, splits[[2]], leaf), 30L,
                          unit_support(2))
  expect_identical(mixed, plain)
})

test_that("a larger sample starts with the smaller one under the same seed", {
  trees <- list(one_split(0.5, 0.8), one_split(0.4, 0.3, dim = 1L))
  set.seed(99)
  small <- simulate_model(trees, 7L, unit_support(2))
  set.seed(99)
  large <- simulate_model(trees, 3000L, unit_support(2))
  expect_identical(large[1:7, ], small)
  set.seed(99)
  expect_identical(simulate_model(trees, 3000L, unit_support(2)), large)
})

test_that("the generator advances by exactly N x d draws, also when a tree is bad", {
  bad <- list(one_split(), serial_tree(c(0L, -1L), c(0.5, -1), c(0.5, -1)))
  set.seed(21)
  expect_error(simulate_model(bad, 6L, unit_support(3)),
               "Serialized tree ended before reconstruction was complete.", fixed = TRUE)
  after_failure <- stats::runif(1)
  set.seed(21)
  simulate_model(list(one_split()), 6L, unit_support(3))
  after_success <- stats::runif(1)
  set.seed(21)
  draw_uniforms(6, 3)
  expect_identical(after_failure, stats::runif(1))
  expect_identical(after_success, after_failure)
})

test_that("N = 0 gives a 0 x d matrix and still reads every tree", {
  x <- simulate_model(list(one_split()), 0L, unit_support(3))
  expect_identical(x, matrix(numeric(0), 0, 3))
  expect_error(simulate_model(list(one_split(), serial_tree(c(-1L, -1L))), 0L,
                              unit_support(3)),
               "Serialized tree contains unused node entries.", fixed = TRUE)
})

test_that("a sample of more than 2^32 - 1 elements fails in Armadillo before any draw", {
  set.seed(8)
  expect_error(simulate_model(list(one_split()), .Machine$integer.max, unit_support(3)),
               "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD",
               fixed = TRUE)
  first <- stats::runif(1)
  set.seed(8)
  expect_identical(first, stats::runif(1))
})

test_that("a negative size is rejected before any draw", {
  set.seed(8)
  expect_error(simulate_model(list(one_split()), -1L, unit_support(1)),
               "`size_simulation` must be non-negative.", fixed = TRUE)
  first <- stats::runif(1)
  set.seed(8)
  expect_identical(first, stats::runif(1))
})
