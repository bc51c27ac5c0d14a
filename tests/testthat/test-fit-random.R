# The fit's use of R's random-number generator: reproducible under a seed,
# and advancing it by exactly the draws the algorithm makes.

seed_after_runif <- function(seed, k) {
  set.seed(seed)
  stats::runif(k)
  .Random.seed
}

test_that("two fits under the same seed are identical", {
  set.seed(7)
  x <- cbind(stats::rbeta(300, 2, 5), stats::runif(300))
  set.seed(8)
  first <- fit_raw(x)
  state <- .Random.seed
  set.seed(8)
  second <- fit_raw(x)
  expect_identical(second, first)
  expect_identical(.Random.seed, state)
  third <- fit_raw(x)
  expect_false(identical(third$tree_list, first$tree_list))
})

test_that("a fit advances the generator by exactly its draws", {
  n <- 40
  set.seed(9)
  x <- matrix(stats::runif(n), ncol = 1)
  cases <- list(
    # Both budgets 0: no attempt, no draw.
    list(args = list(n_trees_marginal = 0L, n_trees_joint = 0L), draws = 0),
    # One attempt whose root min_obs stops: only the permutation.
    list(args = list(n_trees_marginal = 1L, n_trees_joint = 0L,
                     min_obs = n + 1L, train_fraction = 1), draws = n),
    # A root that must split (split_prob 1) and children beyond max_depth:
    # permutation, the stop-or-split draw and the split draw, per attempt.
    list(args = list(n_trees_marginal = 1L, n_trees_joint = 0L,
                     min_obs = 1L, max_depth = 0L, split_prob = 1,
                     train_fraction = 0.5), draws = n + 2),
    list(args = list(n_trees_marginal = 2L, n_trees_joint = 1L,
                     min_obs = 1L, max_depth = 0L, split_prob = 1,
                     train_fraction = 1), draws = 3 * (n + 2)),
    # split_prob 0: the root draws once and stays a leaf.
    list(args = list(n_trees_marginal = 1L, n_trees_joint = 0L,
                     min_obs = 1L, split_prob = 0, train_fraction = 1),
         draws = n + 1)
  )
  for (case in cases) {
    set.seed(11)
    fit <- do.call(fit_raw, c(list(data = x), case$args))
    expect_identical(.Random.seed, seed_after_runif(11, case$draws))
  }
  # The root-only splits above really split once each.
  set.seed(11)
  fit <- do.call(fit_raw, c(list(data = x), cases[[4]]$args))
  expect_identical(fit$tree_size_store, c(3L, 3L, 3L))
})
