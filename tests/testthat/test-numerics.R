# Log-space arithmetic and discrete sampling, through the test-only harness.

test_that("log_sum_vec and log_sum_mat are stable and follow IEEE edge rules", {
  h <- native_hooks()
  cases <- list(
    list(v = c(0, 0), expected = log(2)),
    list(v = c(-800, -800), expected = -800 + log(2)),
    list(v = c(800, 800), expected = 800 + log(2)),
    list(v = 3.25, expected = 3.25),
    list(v = c(-Inf, 0), expected = 0),
    list(v = c(-Inf, -Inf), expected = NaN),
    list(v = c(1, Inf), expected = NaN),
    list(v = c(1, NaN, 2), expected = NaN),
    list(v = log(c(1, 2, 3, 4, 5)), expected = log(15))
  )
  for (case in cases) {
    expect_equal(h$hk_log_sum_vec(case$v), case$expected, tolerance = 1e-14)
  }
  expect_error_message(h$hk_log_sum_vec(numeric()), "Mat::max(): object has no elements")
  expect_error_message(h$hk_log_sum_mat(matrix(numeric(), 0, 3)),
               "Mat::max(): object has no elements")
  m <- matrix(c(-1, 2, 0.5, -3, 4, 1), 2, 3)
  expect_identical(h$hk_log_sum_mat(m), h$hk_log_sum_vec(as.vector(m)))
})

test_that("log normalisation returns probabilities in place order and shape", {
  h <- native_hooks()
  expect_equal(h$hk_log_normalize_vec(log(c(1, 3))), c(0.25, 0.75))
  expect_identical(h$hk_log_normalize_vec(c(-1e100, 0)), c(0, 1))
  expect_true(all(is.nan(h$hk_log_normalize_vec(c(-Inf, -Inf)))))
  m <- matrix(log(c(1, 2, 3, 4, 5, 5)), 2, 3)
  p <- h$hk_log_normalize_mat(m)
  expect_equal(dim(p), c(2L, 3L))
  expect_equal(p, matrix(c(1, 2, 3, 4, 5, 5) / 20, 2, 3))
  for (f in list(h$hk_log_normalize_vec, h$hk_log_normalize_mat)) {
    expect_error_message(f(matrix(numeric(), 0, 1)), "Mat::max(): object has no elements")
  }
})

test_that("log_beta is lgamma(a) + lgamma(b) - lgamma(a + b)", {
  h <- native_hooks()
  expect_identical(h$hk_log_beta(1, 1), 0)
  expect_equal(h$hk_log_beta(2, 3), log(1 / 12))
  expect_equal(h$hk_log_beta(7.5, 3.5), lbeta(7.5, 3.5))
})

test_that("second_max and second_min count repeated values", {
  h <- native_hooks()
  cases <- list(
    list(f = "hk_second_max", v = c(5, 5), expected = 5),
    list(f = "hk_second_max", v = c(1, 3, 3), expected = 3),
    list(f = "hk_second_max", v = c(4, 9, 2), expected = 4),
    list(f = "hk_second_max", v = c(9, 4, 7), expected = 7),
    list(f = "hk_second_max", v = c(1, 2, NaN), expected = 1),
    list(f = "hk_second_min", v = c(3, 1, 2), expected = 2),
    list(f = "hk_second_min", v = c(2, 2), expected = 2)
  )
  for (case in cases) {
    expect_identical(h[[case$f]](case$v), case$expected)
  }
  for (f in c("hk_second_max", "hk_second_min")) {
    expect_error_message(h[[f]](7), "error: the input vector too small")
  }
})

test_that("OneSample takes one uniform and returns the first cumulative weight above it", {
  h <- native_hooks()
  draw_u <- function(seed) {
    set.seed(seed)
    stats::runif(1)
  }
  u <- draw_u(12)
  cases <- list(
    list(p = c(0.2, 0.3, 0.5), expected = findInterval(u, cumsum(c(0.2, 0.3, 0.5)))),
    # u exactly on a cumulative boundary selects the later index.
    list(p = c(u, 1 - u), expected = 1L),
    list(p = c(u / 2, u / 2, 1 - u), expected = 2L),
    list(p = c(0, 1), expected = 1L),
    list(p = c(1, 0), expected = 0L),
    # Weights summing to more than 1: later entries can be unreachable.
    list(p = c(1.5, 1), expected = 0L)
  )
  for (case in cases) {
    set.seed(12)
    expect_identical(h$hk_one_sample(case$p), case$expected)
    expect_identical(.Random.seed, { set.seed(12); stats::runif(1); .Random.seed })
  }
  # Weights summing to exactly u leave no cumulative sum above it.
  for (p in list(numeric(), c(0, 0), c(u / 2, u / 2))) {
    set.seed(12)
    expect_error_message(h$hk_one_sample(p), "Mat::operator(): index out of bounds")
    expect_identical(.Random.seed, { set.seed(12); stats::runif(1); .Random.seed })
  }
  set.seed(13)
  h$hk_one_sample(c(0.5, 0.5))
  h$hk_one_sample(c(0.5, 0.5))
  expect_identical(.Random.seed, { set.seed(13); stats::runif(2); .Random.seed })
})

test_that("OneSample_uniform draws one index uniformly and refuses negative sizes", {
  h <- native_hooks()
  for (seed in 14:18) {
    set.seed(seed)
    u <- stats::runif(1)
    set.seed(seed)
    expect_identical(h$hk_one_sample_uniform(4L), as.integer(floor(4 * u)))
  }
  expect_identical(h$hk_one_sample_uniform(1L), 0L)
  expect_error_message(h$hk_one_sample_uniform(0L), "Mat::operator(): index out of bounds")
  set.seed(19)
  before <- .Random.seed
  expect_error_message(h$hk_one_sample_uniform(-1L), "`n` must not be negative.")
  expect_identical(.Random.seed, before)
})
