# Shape and content of the fitted-model list returned by the fitting routine.

beta_sample <- function(n, seed = 42) {
  set.seed(seed)
  z <- stats::rbeta(n, 2, 6)
  unname(cbind(z, pmin(pmax(z + stats::rnorm(n, 0, 0.05), 0), 1),
               stats::runif(n)))
}

test_that("held-out fits return nine elements, full-data fits six", {
  x <- beta_sample(300)
  keys <- c("residuals_boosting", "tree_size_store", "max_depth_store",
            "variable_importance", "tree_list", "tree_stage")
  held <- c("improvement_curve", "improvement_stage", "improvement_accepted")
  cases <- list(
    list(fraction = 0.5, keys = c(keys, held)),
    list(fraction = 0.9999, keys = c(keys, held)),
    list(fraction = 1, keys = keys)
  )
  for (case in cases) {
    fit <- fit_raw(x, train_fraction = case$fraction)
    expect_named(fit, case$keys)
    expect_type(fit$residuals_boosting, "double")
    expect_equal(dim(fit$residuals_boosting), c(3L, 300L))
    expect_equal(dim(fit$variable_importance), c(3L, 1L))
    expect_type(fit$tree_size_store, "integer")
    expect_type(fit$max_depth_store, "integer")
    expect_type(fit$tree_stage, "integer")
    expect_null(names(fit$tree_list))
    n_trees <- length(fit$tree_list)
    expect_length(fit$tree_size_store, n_trees)
    expect_length(fit$max_depth_store, n_trees)
    expect_length(fit$tree_stage, n_trees)
    expect_true(all(fit$residuals_boosting >= 0 & fit$residuals_boosting <= 1))
  }
})

test_that("every serialized tree is a valid pre-order tree matching its stores", {
  x <- beta_sample(400)
  fit <- fit_raw(x, n_trees_marginal = 4L, n_trees_joint = 8L)
  expect_gt(length(fit$tree_list), 0)
  for (i in seq_along(fit$tree_list)) {
    tree <- fit$tree_list[[i]]
    shape <- check_serialized_tree(tree, n_vars = 3)
    expect_identical(fit$tree_size_store[i], shape$size)
    expect_identical(fit$max_depth_store[i], shape$depth)
    stage <- fit$tree_stage[i]
    if (stage < 3) {
      # A marginal stage splits only its own variable.
      expect_true(all(tree$d %in% c(-1L, stage)))
    }
  }
})

test_that("improvement records hold one entry per attempt and end stages at a rejection", {
  x <- beta_sample(1000)
  fit <- fit_raw(x, n_trees_marginal = 10L, n_trees_joint = 20L,
                 train_fraction = 0.5, window_size = 2L,
                 improvement_threshold = 0.02)
  n_attempts <- length(fit$improvement_curve)
  expect_type(fit$improvement_curve, "double")
  expect_type(fit$improvement_stage, "integer")
  expect_type(fit$improvement_accepted, "logical")
  expect_length(fit$improvement_stage, n_attempts)
  expect_length(fit$improvement_accepted, n_attempts)
  expect_false(anyNA(fit$improvement_accepted))
  expect_lte(n_attempts, 3 * 10 + 20)
  expect_false(is.unsorted(fit$improvement_stage))
  expect_identical(sum(fit$improvement_accepted), length(fit$tree_list))
  expect_identical(fit$tree_stage, fit$improvement_stage[fit$improvement_accepted])
  # Per stage: a run of TRUE, then at most one FALSE as the stage's last
  # attempt; a stage without a rejection uses its whole budget.
  expect_true(any(!fit$improvement_accepted))
  for (stage in 0:3) {
    kept <- fit$improvement_accepted[fit$improvement_stage == stage]
    budget <- if (stage < 3) 10 else 20
    if (all(kept)) {
      expect_length(kept, budget)
    } else {
      expect_identical(kept, c(rep(TRUE, length(kept) - 1), FALSE))
    }
  }
})

test_that("trees fitted to clearly non-uniform data improve the held-out fit", {
  x <- beta_sample(1000)
  fit <- fit_raw(x, n_trees_marginal = 5L, n_trees_joint = 10L,
                 train_fraction = 0.5, window_size = 2L,
                 improvement_threshold = 0)
  skewed <- fit$improvement_stage %in% c(0L, 1L)
  expect_true(all(fit$improvement_curve[skewed] > 0))
  expect_gt(fit$improvement_curve[fit$improvement_stage == 3L][1], 0)
  expect_true(all(fit$variable_importance[1:2] > 0))
})

test_that("stages run in order with their progress lines and stage indices", {
  set.seed(1)
  x <- matrix(stats::rbeta(400, 2, 5), ncol = 2)
  lines <- capture.output(
    fit <- fit_raw(x, n_trees_marginal = 3L, n_trees_joint = 5L,
                   train_fraction = 1, improvement_threshold = 0,
                   verbose = TRUE)
  )
  expect_identical(lines, c("Fitting marginal distribution 1 of 2",
                            "Fitting marginal distribution 2 of 2",
                            "Fitting dependence structure"))
  expect_identical(fit$tree_stage, c(0L, 0L, 0L, 1L, 1L, 1L, 2L, 2L, 2L, 2L, 2L))

  lines <- capture.output(
    fit <- fit_raw(x, n_trees_marginal = 0L, n_trees_joint = 2L,
                   train_fraction = 1, verbose = TRUE)
  )
  expect_identical(lines, "Fitting joint distribution")
  expect_identical(fit$tree_stage, c(2L, 2L))

  expect_silent(fit_raw(x, n_trees_marginal = 1L, n_trees_joint = 1L))
})

test_that("a threshold above 100 keeps nothing when all data grow the trees", {
  set.seed(2)
  x <- matrix(stats::rbeta(200, 2, 5), ncol = 2)
  lines <- capture.output(
    fit <- fit_raw(x, n_trees_marginal = 3L, n_trees_joint = 5L,
                   train_fraction = 1, improvement_threshold = 100.5,
                   verbose = TRUE)
  )
  # Every stage still makes its one attempt.
  expect_length(lines, 3)
  expect_length(fit, 6)
  expect_identical(fit$tree_list, list())
  expect_identical(fit$tree_stage, integer())
  expect_identical(fit$tree_size_store, integer())
  expect_equal(fit$residuals_boosting, t(x))
})

test_that("a window of two accepts a mean equal to the threshold", {
  set.seed(3)
  x <- matrix(stats::rbeta(400, 2, 5), ncol = 1)
  run <- function(threshold) {
    set.seed(10)
    fit_raw(x, n_trees_marginal = 1L, n_trees_joint = 0L,
            train_fraction = 0.5, window_size = 2L,
            improvement_threshold = threshold)
  }
  first <- run(-Inf)
  c1 <- first$improvement_curve
  expect_length(c1, 1)
  at <- run((100 + c1) / 2)
  expect_identical(at$improvement_accepted, TRUE)
  expect_identical(at$tree_list, first$tree_list)
  above <- run((100 + c1) / 2 + 1e-9)
  expect_identical(above$improvement_accepted, FALSE)
  expect_identical(above$improvement_curve, c1)
  expect_identical(above$tree_list, list())
  # A discarded tree maps no residual but its splits still count.
  expect_equal(above$residuals_boosting, t(x))
  expect_identical(above$variable_importance, first$variable_importance)
})

test_that("budgets of zero return the data unchanged and empty stores", {
  x <- beta_sample(50)
  # Without an attempt even a fraction that no attempt accepts is fine; NaN
  # is not below 1 and selects the short form.
  expect_length(fit_raw(x, n_trees_marginal = 0L, n_trees_joint = 0L,
                        train_fraction = NaN), 6)
  for (fraction in c(0.5, 1)) {
    fit <- fit_raw(x, n_trees_marginal = 0L, n_trees_joint = 0L,
                   train_fraction = fraction)
    expect_identical(fit$residuals_boosting, t(x))
    expect_identical(fit$variable_importance, matrix(0, 3, 1))
    expect_identical(fit$tree_list, list())
    expect_identical(fit$tree_size_store, integer())
    if (fraction < 1) {
      expect_identical(fit$improvement_curve, numeric())
      expect_identical(fit$improvement_stage, integer())
      expect_identical(fit$improvement_accepted, logical())
    }
  }
})

test_that("trees grow in pre-order down to one level below max_depth", {
  # One variable, midpoint splits, every node splits: a full tree of depth 3.
  set.seed(4)
  x <- matrix(stats::runif(2000), ncol = 1)
  fit <- fit_raw(x, split_prob = 1, max_depth = 2L, n_trees_marginal = 1L,
                 n_trees_joint = 0L, min_obs = 1L, n_bins = 2L,
                 train_fraction = 1)
  tree <- fit$tree_list[[1]]
  expect_identical(tree$d, c(0L, 0L, 0L, -1L, -1L, 0L, -1L, -1L,
                             0L, 0L, -1L, -1L, 0L, -1L, -1L))
  expect_identical(tree$l[tree$d == 0L], rep(0.5, 7))
  expect_identical(fit$tree_size_store, 15L)
  expect_identical(fit$max_depth_store, 3L)

  # A root that min_obs stops, or a negative max_depth, serializes as a leaf.
  for (args in list(list(min_obs = 5000L, max_depth = 5L),
                    list(min_obs = 1L, max_depth = -1L))) {
    fit <- fit_raw(x, split_prob = 1, max_depth = args$max_depth,
                   n_trees_marginal = 1L, n_trees_joint = 0L,
                   min_obs = args$min_obs, train_fraction = 1)
    expect_identical(fit$tree_list[[1]], list(d = -1L, l = -1, theta = -1))
    expect_identical(fit$tree_size_store, 1L)
    expect_identical(fit$max_depth_store, 0L)
    expect_identical(fit$residuals_boosting, t(x))
  }
})
