# A fitted model through both routines: the fitting routine's "tree_list" is
# accepted, its density integrates to one, simulated samples follow it, and
# the residual map seen by evaluation is the one the fit applied.

fit_model <- function(x, n_trees_marginal = 20L, n_trees_joint = 60L) {
  .Call(velmora:::`_velmora_do_boosting`, x, 0.9, 0.25, 10L, n_trees_marginal,
        n_trees_joint, 0.1, 10L, 32L, 0.9, -Inf, 5L, FALSE)
}

fit_1d <- function() {
  set.seed(2024)
  x <- matrix(stats::rbeta(600, 2, 5))
  list(x = x, fit = fit_model(x))
}

fit_2d <- function() {
  set.seed(7)
  z <- stats::rnorm(400)
  x <- cbind(stats::pnorm(z + stats::rnorm(400, sd = 0.5)), stats::pnorm(z))
  list(x = x, fit = fit_model(x, n_trees_marginal = 10L, n_trees_joint = 40L))
}

midpoints <- function(lo, hi, n) lo + (hi - lo) * (seq_len(n) - 0.5) / n

test_that("the fitted density integrates to one over its support box", {
  one <- fit_1d()
  trees <- one$fit$tree_list
  expect_gt(length(trees), 0)
  support <- rbind(c(-2, 3))
  grid <- midpoints(-2, 3, 1e5)
  ld <- evaluate_model(trees, matrix(grid), support)$log_densities
  expect_equal(sum(exp(ld)) * 5 / 1e5, 1, tolerance = 1e-3)

  two <- fit_2d()
  trees <- two$fit$tree_list
  expect_gt(length(trees), 0)
  support <- rbind(c(0, 1), c(10, 12))
  g <- 600
  points <- as.matrix(expand.grid(midpoints(0, 1, g), midpoints(10, 12, g)))
  ld <- evaluate_model(trees, points, support)$log_densities
  expect_equal(sum(exp(ld)) * 2 / g^2, 1, tolerance = 1e-3)
})

test_that("the path ends at the mean log density of the whole model", {
  one <- fit_1d()
  res <- evaluate_model(one$fit$tree_list, one$x, unit_support(1))
  path <- res$mean_log_dens_path
  expect_identical(dim(path), c(length(one$fit$tree_list), 1L))
  expect_equal(path[nrow(path)], mean(res$log_densities))
  # The model was fitted to these points, so it should beat the uniform.
  expect_gt(path[nrow(path)], 0)
})

test_that("simulated samples follow the evaluated density", {
  one <- fit_1d()
  trees <- one$fit$tree_list
  support <- rbind(c(-2, 3))
  breaks <- seq(-2, 3, length.out = 21)
  grid <- midpoints(-2, 3, 1e5)
  dens <- exp(as.vector(evaluate_model(trees, matrix(grid), support)$log_densities))
  expected <- tapply(dens * 5 / 1e5, cut(grid, breaks), sum)
  set.seed(31)
  x <- simulate_model(trees, 100000L, support)
  expect_true(all(x >= -2 & x <= 3))
  observed <- as.vector(table(cut(x[, 1], breaks))) / nrow(x)
  # Binomial standard errors are below 0.0016 at n = 1e5.
  expect_lt(max(abs(observed - as.vector(expected))), 0.008)
})

test_that("evaluation moves the data exactly as the fit did, and simulation undoes it", {
  hooks <- native_hooks()
  two <- fit_2d()
  trees <- two$fit$tree_list
  residuals <- t(two$x)
  for (tree in trees) {
    residuals <- hooks$hook_residualize(tree, residuals)
  }
  expect_equal(residuals, two$fit$residuals_boosting, tolerance = 1e-12)
  set.seed(3)
  u <- matrix(stats::runif(2 * 300), 2)
  for (tree in trees[1:min(10, length(trees))]) {
    expect_lt(max(abs(hooks$hook_residualize(tree, hooks$hook_update_vec(tree, u)) - u)),
              1e-10)
  }
})
