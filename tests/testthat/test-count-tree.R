# The stand-alone dyadic histogram, through the test-only harness.

test_that("count trees bin by repeated halving, ties and NaN going up", {
  h <- native_hooks()
  cases <- list(
    list(K = 0L, x = c(0.1, 5, NaN), a = 0, b = 1, expected = 3L),
    list(K = 2L, x = c(0.25, 0.5, 0.75, 1, 0), a = 0, b = 1,
         expected = c(1L, 1L, 1L, 2L)),
    list(K = 2L, x = c(-3, 7, NaN), a = 0, b = 1, expected = c(1L, 0L, 0L, 2L)),
    list(K = 3L, x = numeric(), a = 0, b = 1, expected = integer(8)),
    list(K = 1L, x = c(-1, 0, 1, 2), a = -2, b = 2, expected = c(1L, 3L))
  )
  for (case in cases) {
    out <- h$hk_count_tree(case$K, list(list(x = case$x, a = case$a, b = case$b)))
    expect_identical(out$histograms[[1]], case$expected)
    expect_identical(out$n_leaves, as.integer(2^case$K))
    expect_identical(out$root_count, length(case$x))
    expect_true(out$sums_hold)
  }
})

test_that("successive histograms on one tree do not influence each other", {
  h <- native_hooks()
  set.seed(20)
  x <- stats::runif(10)
  jobs <- list(
    list(x = x, a = 0, b = 1),
    list(x = c(10, 11, 19.9), a = 10, b = 20),
    list(x = x, a = 0, b = 1)
  )
  out <- h$hk_count_tree(3L, jobs)
  expect_identical(out$histograms[[1]],
                   tabulate(findInterval(x, (0:8) / 8), 8))
  expect_identical(out$histograms[[2]], c(2L, 0L, 0L, 0L, 0L, 0L, 0L, 1L))
  expect_identical(out$histograms[[3]], out$histograms[[1]])
  expect_identical(out$root_count, 10L)
  expect_true(out$sums_hold)
})

test_that("a negative depth leaves no bin to write", {
  h <- native_hooks()
  expect_error_message(h$hk_count_tree(-1L, list(list(x = 0.5, a = 0, b = 1))),
               "Mat::operator(): index out of bounds")
})
