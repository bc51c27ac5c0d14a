# Trees far deeper than any call stack allows if a walk recursed.

test_that("a chain of 100000 splits is rebuilt, evaluated, simulated and freed", {
  depth <- 100000L
  # theta 0.6 at every split: the right half of each node keeps 0.4 of its
  # mass, so x = 0.75 has density 0.4 / 0.5 and x = 0.375 has
  # 0.6 * 0.4 / 0.25; a point deep in the chain has a finite density too.
  chain <- fuzz_chain_tree(depth, prop = 0.5, theta = 0.6)
  support <- rbind(c(0, 1), c(-1, 1))
  points <- rbind(c(0.75, 0), c(0.375, 0.5), c(2^-30, 0))

  out <- .Call(velmora:::`_velmora_evaluate_log_density`, list(chain), points, support)
  expect_equal(out$log_densities[1:2, 1], c(log(0.8), log(0.96)) - log(2))
  expect_true(is.finite(out$log_densities[3, 1]))
  expect_equal(dim(out$mean_log_dens_path), c(1L, 1L))

  set.seed(11)
  sim <- .Call(velmora:::`_velmora_simulation`, list(chain), 2000L, support)
  expect_equal(dim(sim), c(2000L, 2L))
  expect_true(all(sim[, 1] >= 0 & sim[, 1] <= 1 & sim[, 2] >= -1 & sim[, 2] <= 1))
  expect_equal(mean(sim[, 1] > 0.5), 0.4, tolerance = 0.1)

  # A malformed entry at the very bottom fails after the whole chain was
  # built, so every node built so far has to be freed on the failure path.
  broken <- chain
  broken$l[depth] <- 1
  expect_error(
    .Call(velmora:::`_velmora_simulation`, list(broken), 10L, support),
    "Serialized tree split locations must lie strictly between 0 and 1.",
    fixed = TRUE
  )
  truncated <- lapply(chain, function(v) v[-length(v)])
  expect_error(
    .Call(velmora:::`_velmora_evaluate_log_density`, list(truncated), points, support),
    "Serialized tree ended before reconstruction was complete.",
    fixed = TRUE
  )
})

test_that("a fit with unbounded depth on heavily tied data completes", {
  set.seed(5)
  # Three distinct values per column: nodes keep splitting towards the ties
  # until the intervals can no longer be split in floating point.
  x <- matrix(sample(c(0.2, 0.2, 0.2, 0.5, 0.9), 4000, replace = TRUE), ncol = 2)
  fit <- .Call(velmora:::`_velmora_do_boosting`, x, 0.9, 0.25, 10000L, 5L, 10L,
               0.1, 1L, 32L, 0.9, -Inf, 5L, FALSE)
  expect_true(length(fit$tree_list) > 0L)
  out <- .Call(velmora:::`_velmora_evaluate_log_density`, fit$tree_list, x[1:10, ],
               cbind(c(0, 0), c(1, 1)))
  expect_false(anyNA(out$log_densities))
  sim <- .Call(velmora:::`_velmora_simulation`, fit$tree_list, 100L, cbind(c(0, 0), c(1, 1)))
  expect_false(anyNA(sim))
})
