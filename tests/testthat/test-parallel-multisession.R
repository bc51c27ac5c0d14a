# Blocks evaluated by two background R sessions.

test_that("under plan(multisession) predict() is exact and simulate() follows the block streams", {
  skip_without_futures()
  fit <- quick_fit(two_clusters(120L))
  pts <- two_clusters(400L, seed = 6)
  pts$a[5L] <- NA
  pts$b[300L] <- 1e6
  sequential <- predict(fit, pts, chunk_size = 9)

  old <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  # 45 blocks: more than one round of futures.
  expect_identical(predict(fit, pts, chunk_size = 9), sequential)
  expect_identical(predict(fit, as.matrix(pts)), sequential)

  draws <- simulate(fit, 95, seed = 3, chunk_size = 10)
  expect_identical(draw_matrix(draws), reference_draws(fit, 95, 3, 10))
  expect_identical(names(draws), c("a", "b"))
  expect_identical(attr(draws, "seed")[1], 3)
})
