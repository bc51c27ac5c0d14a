# The tree maps themselves, through a test-only hook compiled from the
# package's sources: the routines never return residual coordinates.

test_that("the residual map moves coordinates as in the worked examples", {
  hooks <- native_hooks()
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
  hooks <- native_hooks()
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

test_that("the reader and the writer of serialized trees are inverse to each other", {
  hooks <- native_hooks()
  cases <- list(
    # tree, dimension, size, depth, what the writer gives back
    list(serial_tree(-1L, 0.3, 7), 1L, 1L, 0L, serial_tree(-1L)),
    list(one_split(0.25, 0.6), 2L, 3L, 1L, one_split(0.25, 0.6)),
    list(serial_tree(c(0L, 1L, -1L, -1L, -1L), c(0.5, 0.2, 9, -1, -1),
                     c(0.6, 0.3, 9, -1, -1)), 2L, 5L, 2L,
         serial_tree(c(0L, 1L, -1L, -1L, -1L), c(0.5, 0.2, -1, -1, -1),
                     c(0.6, 0.3, -1, -1, -1))),
    list(serial_tree(c(1L, -1L, 0L, -1L, 0L, -1L, -1L),
                     c(0.5, -1, 0.7, -1, 0.1, -1, -1),
                     c(0.4, -1, 0.5, -1, 0.9, -1, -1)), 2L, 7L, 3L, NULL)
  )
  for (case in cases) {
    read <- hooks$hook_read_tree(case[[1]], case[[2]])
    expect_identical(read$size, case[[3]])
    expect_identical(read$depth, case[[4]])
    expect_identical(read$written, if (is.null(case[[5]])) case[[1]] else case[[5]])
  }
  expect_error_message(hooks$hook_read_tree(one_split(dim = 2L), 2L),
                       "Serialized tree contains a dimension outside the support.")
})

test_that("a rebuilt tree and a grown tree give the same density and residuals", {
  hooks <- native_hooks()
  tree <- serial_tree(c(0L, 0L, -1L, -1L, 1L, -1L, -1L),
                      c(0.5, 0.5, -1, -1, 0.3, -1, -1),
                      c(0.6, 0.5, -1, -1, 0.2, -1, -1))
  x <- rbind(c(0.2, 0.25, 0.5, 0.7, 0.99), c(0.1, 0.3, 0.3, 0.2, 0.9))
  grown <- hooks$hk_tree_ops(tree$d, tree$l, tree$theta, t(x), 0.5)
  expect_identical(hooks$hook_log_density(tree, x), grown$log_density)
  expect_identical(hooks$hook_residualize(tree, x), t(grown$residuals))
  expect_equal(grown$log_density[1], log(0.6) - log(0.5))
})
