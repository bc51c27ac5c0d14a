# A failed call still hands R the random-number state after the draws it made.

test_that("R's generator keeps the draws made before a failure", {
  support <- cbind(c(0, 0), c(1, 1))
  bad_tree <- list(d = c(0L, -1L, -1L), l = c(0.5, -1, -1), theta = c(NaN, -1, -1))

  # Simulation draws all its uniforms before it reads any tree.
  set.seed(42)
  expect_error(
    .Call(velmora:::`_velmora_simulation`, list(bad_tree), 300L, support),
    "Serialized tree theta values must be finite.", fixed = TRUE
  )
  after_failure <- .Random.seed
  set.seed(42)
  stats::runif(600)
  expect_identical(after_failure, .Random.seed)

  # A fit that fails after its first permutation and tree growth.
  cases <- list(
    list(data = matrix(stats::runif(200), ncol = 2), window = 1L,
         msg = "Col::subvec(): indices out of bounds or incorrectly used"),
    list(data = cbind(c(NA, stats::runif(99)), stats::runif(100)), window = 5L,
         msg = paste("A residual lies outside its active node interval beyond",
                     "the floating-point tolerance used during binning."))
  )
  for (case in cases) {
    set.seed(7)
    before <- .Random.seed
    expect_error(
      .Call(velmora:::`_velmora_do_boosting`, case$data, 0.9, 0.25, 10L, 3L, 3L,
            0.1, 2L, 8L, 0.9, -Inf, case$window, FALSE),
      case$msg, fixed = TRUE
    )
    expect_false(identical(before, .Random.seed), info = case$msg)
  }
})
