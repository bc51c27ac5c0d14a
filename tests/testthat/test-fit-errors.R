# Failures of the fitting routine: argument conversion, refused tuning values
# and data the engine cannot bin.

test_that("argument conversion errors reach R unchanged", {
  x <- matrix(0.5, 4, 2)
  cases <- list(
    list(args = list(data = as.data.frame(x)), msg = "Not a matrix."),
    list(args = list(split_prob = numeric()),
         msg = "Expecting a single value: [extent=0]."),
    list(args = list(learning_rate = c(0.1, 0.2)),
         msg = "Expecting a single value: [extent=2]."),
    list(args = list(n_trees_joint = "5"),
         msg = "Not compatible with requested type: [type=character; target=integer]."),
    # Arguments are converted last to first: the error is argument 13's.
    list(args = list(split_prob = numeric(), verbose = c(TRUE, FALSE)),
         msg = "Expecting a single value: [extent=2].")
  )
  for (case in cases) {
    expect_error_message(do.call(fit_raw, c(list(data = x), case$args)[!duplicated(
      c("data", names(case$args)), fromLast = TRUE)]), case$msg)
  }
})

test_that("integer and logical matrices are accepted as data", {
  fit <- fit_raw(matrix(c(0L, 1L, 1L, 0L), 2), n_trees_marginal = 0L,
                 n_trees_joint = 0L)
  expect_identical(fit$residuals_boosting, matrix(c(0, 1, 1, 0), 2))
  fit <- fit_raw(matrix(c(TRUE, FALSE), 2, 1), n_trees_marginal = 0L,
                 n_trees_joint = 0L)
  expect_identical(fit$residuals_boosting, matrix(c(1, 0), 1))
})

test_that("unusable tuning values are refused first, in argument order, without a draw", {
  x <- matrix(0.5, 4, 2)
  cases <- list(
    list(args = list(min_obs = 0L), msg = "`min_obs` must be at least 1."),
    list(args = list(min_obs = -3L, n_bins = 1L),
         msg = "`min_obs` must be at least 1."),
    list(args = list(n_bins = 1L), msg = "`n_bins` must be at least 2."),
    list(args = list(n_bins = 0L, window_size = -1L),
         msg = "`n_bins` must be at least 2."),
    list(args = list(window_size = -1L),
         msg = "`window_size` must not be negative."),
    # Refused even when no attempt would be made.
    list(args = list(window_size = -2L, n_trees_marginal = 0L,
                     n_trees_joint = 0L),
         msg = "`window_size` must not be negative.")
  )
  for (case in cases) {
    set.seed(5)
    before <- .Random.seed
    expect_error_message(do.call(fit_raw, c(list(data = x), case$args)),
                 case$msg)
    expect_identical(.Random.seed, before)
  }
})

test_that("bad sizes fail at the first attempt with Armadillo's subvec message", {
  msg <- "Col::subvec(): indices out of bounds or incorrectly used"
  x <- matrix(stats::runif(20), 10, 2)
  cases <- list(
    list(data = matrix(numeric(), 0, 2), args = list(), draws = 0),
    list(data = x, args = list(train_fraction = 0), draws = 10),
    list(data = x, args = list(train_fraction = -0.5), draws = 10),
    list(data = x, args = list(train_fraction = 1.5), draws = 10),
    list(data = x, args = list(train_fraction = NaN), draws = 10),
    # A window of 0 or 1 fails only after the first tree has grown.
    list(data = x, args = list(window_size = 1L, min_obs = 100L), draws = 10),
    list(data = x, args = list(window_size = 0L, min_obs = 100L,
                               train_fraction = 1), draws = 10)
  )
  for (case in cases) {
    set.seed(6)
    stats::runif(case$draws)
    expected <- .Random.seed
    set.seed(6)
    expect_error_message(do.call(fit_raw, c(list(data = case$data), case$args)),
                 msg)
    # R's generator state is saved on failure, with every draw made so far.
    expect_identical(.Random.seed, expected)
  }
})

test_that("residuals outside the unit cube or not finite stop the fit", {
  msg <- paste("A residual lies outside its active node interval beyond the",
               "floating-point tolerance used during binning.")
  base <- matrix(seq(0.05, 0.95, length.out = 20), 10, 2)
  for (bad in c(1.5, -0.01, 1 + 1e-12, NaN, NA, Inf)) {
    x <- base
    x[3, 1] <- bad
    expect_error_message(fit_raw(x, min_obs = 1L), msg)
  }
  # Within tolerance of the cube a value is clamped, not refused.
  x <- base
  x[3, 1] <- 1 + 1e-15
  x[4, 2] <- -1e-15
  fit <- fit_raw(x, min_obs = 1L, n_trees_marginal = 1L, n_trees_joint = 0L,
                 improvement_threshold = 100.5, train_fraction = 1)
  expect_identical(fit$residuals_boosting[1, 3], 1)
  expect_identical(fit$residuals_boosting[2, 4], 0)
})
