# Pieces of the fitting engine that the routine does not expose, through the
# test-only harness: grid, binning, split decision and the tree maps.

test_that("the split grid and the training count follow the engine's formulas", {
  h <- native_hooks()
  grids <- list(
    list(bins = 2L, expected = 0.5),
    list(bins = 4L, expected = c(0.25, 0.5, 0.75)),
    # The step formula fixes the rounding: 1/5 + 2 * (0.8 - 0.2) / 3, ...
    list(bins = 5L, expected = c(0:2 * ((1 - 1 / 5) - 1 / 5) / 3 + 1 / 5, 1 - 1 / 5))
  )
  for (g in grids) {
    state <- h$hk_engine_state(matrix(0.5, 1, 1), g$bins, 1)
    expect_identical(state$split_grid, g$expected)
    expect_identical(state$split_scores_dim, c(1L, g$bins - 1L))
  }
  expect_identical(h$hk_engine_state(matrix(0.5, 10, 2), 4L, 0.75)$n_train, 7L)
  expect_identical(h$hk_engine_state(matrix(0.5, 10, 2), 4L, 1)$n_train, 10L)
  one <- h$hk_engine_state(matrix(0.3, 1, 1), 4L, 1)
  expect_identical(one$residuals, matrix(0.3, 1, 1))
  expect_identical(one$active_vars, 0L)
})

test_that("binning counts a boundary value in the lower bin", {
  h <- native_hooks()
  out <- h$hk_left_counts(matrix(c(0.1, 0.25, 0.3, 0.9)), 0, 1, 4L)
  expect_identical(out$counts, c(2L, 3L, 3L, 4L))
  # On a shifted node the boundaries are grid * width + lower.
  out <- h$hk_left_counts(matrix(c(0.5, 0.625, 0.626, 0.75)), 0.5, 0.75, 2L)
  expect_identical(out$counts, c(2L, 4L))
})

test_that("binning clamps residuals within tolerance and refuses the rest", {
  h <- native_hooks()
  a <- 0.5
  b <- 0.75
  tau <- 1.4210854715202004e-14
  out <- h$hk_left_counts(matrix(c(a - tau / 2, 0.6, b + tau / 2)), a, b, 4L)
  expect_identical(out$residuals, c(a, 0.6, b))
  expect_identical(out$counts, c(1L, 2L, 2L, 3L))
  msg <- paste("A residual lies outside its active node interval beyond the",
               "floating-point tolerance used during binning.")
  for (bad in c(a - 2 * tau, b + 2 * tau, NaN, -Inf)) {
    expect_error_message(h$hk_left_counts(matrix(c(0.6, bad)), a, b, 4L), msg)
  }
})

split_case <- function(values, lower = c(0, 0), upper = c(1, 1),
                       active = c(1L, 0L), split_prob = 1, lr_decay = 0,
                       learning_rate = 0.1, min_obs = 1L, n_bins = 2L) {
  h <- native_hooks()
  h$hk_split_node(values, lower, upper, active, split_prob, lr_decay,
                  learning_rate, min_obs, n_bins)
}

test_that("the split score, theta and importance follow the Beta-binomial model", {
  # 10 observations, 7 of them at or below the midpoint (one exactly on it).
  x <- cbind(c(0.05, 0.1, 0.2, 0.3, 0.4, 0.45, 0.5, 0.6, 0.8, 0.9), 0.5)
  set.seed(21)
  out <- split_case(x)
  expect_true(out$split)
  expected_score <- lbeta(7.5, 3.5) - lbeta(0.5, 0.5) - 7 * log(0.5) - 3 * log(0.5)
  expect_equal(out$scores[1, 1], expected_score, tolerance = 1e-12)
  # Compared with a tolerance: R's parse of a literal may differ by one ulp
  # from the compiled constant under valgrind's emulated long doubles.
  expect_equal(out$scores[2, 1], -1e100)
  expect_identical(out$split_dim, 0L)
  expect_identical(out$split_prop, 0.5)
  expect_identical(out$split_point, 0.5)
  expect_equal(out$theta, 0.1 * 0.7 + 0.9 * 0.5)
  expect_identical(out$left, 0:6)
  expect_identical(out$right, 7:9)
  expect_identical(out$kept, integer())
  theta <- out$theta
  expect_equal(out$importance,
               c(0.7 * log(theta / 0.5) + 0.3 * log((1 - theta) / 0.5), 0))
  expect_identical(.Random.seed, { set.seed(21); stats::runif(2); .Random.seed })
})

test_that("the learning rate decays with the node's resolution", {
  # A box of volume 1/4 has r = 3, so w = 3^(-lr_decay) * learning_rate.
  x <- cbind(c(0.05, 0.1, 0.2, 0.4), c(0.1, 0.1, 0.1, 0.1))
  set.seed(22)
  out <- split_case(x, upper = c(0.5, 0.5), lr_decay = 0.5,
                    learning_rate = 0.2)
  w <- 3^(-0.5) * 0.2
  expect_equal(out$split_point, 0.25)
  expect_equal(out$theta, 3 / 4 * w + (1 - w) * 0.5)
})

test_that("nodes that cannot or may not split stay leaves", {
  x <- cbind(seq(0.05, 0.95, length.out = 6), 0.5)
  # Fewer than min_obs: no draw, and the observations stay on the node.
  set.seed(23)
  before <- .Random.seed
  out <- split_case(x, min_obs = 7L)
  expect_false(out$split)
  expect_identical(out$kept, 0:5)
  expect_identical(.Random.seed, before)

  # split_prob 0, or an active interval narrower than 1e-10 (all scores
  # -1e100): one draw, then a leaf that lets its observations go.
  cases <- list(
    list(x = x, args = list(split_prob = 0)),
    list(x = cbind(rep(2e-11, 6), 0.5),
         args = list(upper = c(5e-11, 1), split_prob = 0.5))
  )
  for (case in cases) {
    set.seed(24)
    out <- do.call(split_case, c(list(case$x), case$args))
    expect_false(out$split)
    expect_identical(out$kept, integer())
    expect_identical(.Random.seed, { set.seed(24); stats::runif(1); .Random.seed })
  }
})

test_that("only active variables are chosen and gain importance", {
  set.seed(25)
  x <- cbind(stats::runif(50), stats::rbeta(50, 1, 8))
  for (active in list(c(1L, 0L), c(0L, 1L))) {
    for (seed in 1:5) {
      set.seed(seed)
      out <- split_case(x, active = active, n_bins = 8L)
      expect_identical(out$split_dim, which(active == 1L) - 1L)
      expect_identical(out$importance[active == 0L], 0)
      expect_equal(out$scores[active == 0L, ], rep(-1e100, 7))
    }
  }
})

test_that("tree density and residual map follow the split maps bottom-up", {
  h <- native_hooks()
  # One split of variable 0 at 0.5 with theta 0.52.
  points <- rbind(c(0.25, 0.3), c(0.75, 0.3), c(0.5, 0.9), c(0, 1), c(1, 0))
  out <- h$hk_tree_ops(c(0L, -1L, -1L), c(0.5, -1, -1), c(0.52, -1, -1),
                       points, 0.5)
  expect_identical(out$leaf_id, c(2L, 3L, 2L, 2L, 3L))
  expect_equal(out$log_density,
               c(log(0.52) - log(0.5), log(0.48) - log(0.5),
                 log(0.52) - log(0.5), log(0.52) - log(0.5),
                 log(0.48) - log(0.5)))
  expect_equal(out$residuals[, 1], c(0.26, 0.76, 0.52, 0, 1))
  expect_identical(out$residuals[, 2], points[, 2])
  expect_identical(c(out$size, out$depth), c(3L, 1L))
  expect_equal(out$log_prior, log(0.5) + 2 * log(0.5))

  # Variable 0 split twice on the path: the deeper map applies first.
  out <- h$hk_tree_ops(c(0L, 0L, -1L, -1L, -1L), c(0.5, 0.5, -1, -1, -1),
                       c(0.6, 0.5, -1, -1, -1), rbind(c(0.2, 0.7), c(0.9, 0.1)),
                       0.3)
  expect_identical(out$leaf_id, c(4L, 3L))
  expect_equal(out$residuals[1, ], c(0.24, 0.7))
  expect_equal(out$log_density[1], (log(0.5) - log(0.5)) + (log(0.6) - log(0.5)))
  expect_identical(c(out$size, out$depth), c(5L, 2L))
  expect_equal(out$log_prior, 2 * log(0.3) + 3 * log(0.7))
  expect_identical(out$prior_accessors, c(0.3, 0.3))

  # A single leaf: density 1 and the identity map.
  out <- h$hk_tree_ops(-1L, -1, -1, rbind(c(0.2, 0.7)), 0.3)
  expect_identical(out$log_density, 0)
  expect_identical(out$residuals, rbind(c(0.2, 0.7)))
  expect_identical(c(out$size, out$depth), c(1L, 0L))
  expect_equal(out$log_prior, log(0.7))
})

test_that("local_move maps one coordinate on either side of a split", {
  h <- native_hooks()
  expect_equal(h$hk_local_move(0.25, 0, 1, 0.52, 0.5, TRUE), 0.26)
  expect_equal(h$hk_local_move(0.75, 0, 1, 0.52, 0.5, FALSE), 0.76)
  # Both sides meet at the split point.
  expect_equal(h$hk_local_move(0.5, 0, 1, 0.52, 0.5, TRUE),
               h$hk_local_move(0.5, 0, 1, 0.52, 0.5, FALSE))
})
