# The tree maps themselves, through a test-only hook compiled from the
# package's sources: the routines never return residual coordinates.

test_that("the residual map moves coordinates as in the worked examples", {
  hooks <- post_fit_hooks()
  expect_equal(hooks$hook_local_move(0.25, 0, 1, 0.52, 0.5, TRUE), 0.26)
  expect_equal(hooks$hook_local_move(0.75, 0, 1, 0.52, 0.5, FALSE), 0.76)
  x <- rbind(c(0.25, 0.75, 0.5, 0, 1), c(0.3, 0.3, 0.3, 0.3, 0.3))
  y <- hooks$hook_residualize(one_split(0.5, 0.52), x)
  expect_equal(y[1, ], c(0.26, 0.76, 0.52, 0, 1))
  expect_identical(y[2, ], x[2, ])
  # Dimension 0 split twice on the path: the deeper map is applied first.
  twice <- serial_tree(c(0L, 0L, -1L, -1L, -1L), c(0.5, 0.5, -1, -1, -1),
                       c(0.6, 0.5, -1, -1, -1))
  expect_equal(hooks$hook_residualize(twice, matrix(0.2)), matrix(0.24))
})

test_that("the inverse map of simulation undoes the residual map of evaluation", {
  hooks <- post_fit_hooks()
  set.seed(17)
  # A random tree of depth up to 6 on 3 dimensions, in pre-order.
  random_tree <- function(depth) {
    if (depth == 0 || stats::runif(1) < 0.2) {
      return(serial_tree(-1L))
    }
    left <- random_tree(depth - 1)
    right <- random_tree(depth - 1)
    serial_tree(c(sample(0:2, 1), left$d, right$d),
                c(stats::runif(1, 0.05, 0.95), left$l, right$l),
                c(stats::runif(1, 0.05, 0.95), left$theta, right$theta))
  }
  for (i in 1:5) {
    tree <- random_tree(6)
    u <- matrix(stats::runif(3 * 500), 3)
    x <- hooks$hook_update_vec(tree, u)
    expect_lt(max(abs(hooks$hook_residualize(tree, x) - u)), 1e-10)
    expect_lt(max(abs(hooks$hook_update_vec(tree, hooks$hook_residualize(tree, u)) - u)),
              1e-10)
  }
})
