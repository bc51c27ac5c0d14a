test_that("a fit in data units equals the routine on the mapped data", {
  x <- as.matrix(two_clusters(150L))
  support <- cbind(lower = c(-5, -10), upper = c(10, 20))
  set.seed(11)
  fit <- velmora(x, support = support, n_models = 1L, n_trees_marginal = 4L,
                 n_trees_joint = 15L)
  u <- sweep(sweep(x, 2L, support[, 1L]), 2L, support[, 2L] - support[, 1L], "/")
  set.seed(11)
  raw <- velmora:::native_fit(u, fit$tuning)
  member <- fit$components[[1L]]$members[[1L]]
  expect_identical(member$trees, raw$tree_list)
  expect_identical(unname(fit$components[[1L]]$residuals), t(raw$residuals_boosting))
  expect_identical(member$tree_stage, raw$tree_stage)
  expect_gt(length(member$trees), 0L)

  # The density in data units is the unit-cube density divided by the
  # volume of the box.
  unit <- velmora:::native_log_density(member$trees, u, cbind(c(0, 0), c(1, 1)))
  log_volume <- sum(log(support[, 2L] - support[, 1L]))
  expect_equal(
    predict(fit, x),
    as.vector(unit$log_densities) - log_volume,
    tolerance = 1e-10
  )
})

test_that("the default support is unbounded; flat columns still get a body", {
  x <- cbind(a = c(0, 2, 10), b = c(3, 3, 3), c = c(-1e6, -1e6, -1e6))
  s <- velmora:::default_support(x)
  expect_identical(unname(s), cbind(rep(-Inf, 3), rep(Inf, 3)))
  maps <- velmora:::fit_maps(x, s)
  bodies <- t(vapply(maps, function(m) c(m$lower, m$upper), numeric(2)))
  expect_equal(bodies, cbind(c(0, 2.5, -1.05e6), c(10, 3.5, -0.95e6)))
  u <- velmora:::to_unit(x, maps)
  expect_true(all(u >= 0 & u <= 1))
  expect_equal(u[, "b"], rep(0.5, 3))
})

test_that("a named support is matched to the columns by name", {
  x <- two_clusters(80L)
  support <- data.frame(lo = c(-20, -5), hi = c(30, 10), row.names = c("b", "a"))
  fit <- quick_fit(x, support = support)
  expect_equal(
    fit$support,
    cbind(lower = c(a = -5, b = -20), upper = c(a = 10, b = 30))
  )
  # The clamp keeps values that round a hair outside the box in [0, 1].
  edge <- cbind(a = c(0.1, 0.3, 0.7), b = 0)
  tight <- cbind(c(0.1, -1), c(0.7, 1))
  u <- velmora:::to_unit(edge, velmora:::fit_maps(edge, tight))
  expect_true(all(u >= 0 & u <= 1))
})
