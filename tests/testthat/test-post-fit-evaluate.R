# Log-density evaluation.

test_that("the worked example gives log(0.8), and the split point goes left", {
  support <- rbind(c(0, 2), c(0, 1))
  tree <- one_split(l = 0.5, theta = 0.8)
  points <- rbind(
    c(0.5, 0.5),  # u0 = 0.25, left
    c(1.0, 0.2),  # u0 = 0.5, exactly on the split: left
    c(1.5, 0.9)   # u0 = 0.75, right
  )
  log_volume <- log(2) + log(1)
  left <- (0 + log(0.8)) - log(0.5) - log_volume
  right <- (0 + log(1 - 0.8)) - log(1 - 0.5) - log_volume
  res <- evaluate_model(list(tree), points, support)
  expect_named(res, c("log_densities", "mean_log_dens_path"))
  expect_identical(res$log_densities, matrix(c(left, left, right), 3, 1))
  expect_equal(res$log_densities[1], log(0.8))
  expect_identical(res$mean_log_dens_path, matrix(mean(c(left, left, right)), 1, 1))
})

test_that("each tree sees the points residualized by the trees before it", {
  # Tree 1 sends u0 = 0.4 left and moves it to 0.8 / 0.5 * 0.4 = 0.64, which
  # tree 2 sends right; without the residual step, or with it done before the
  # densities, the point would take the other side of one of the trees.
  trees <- list(one_split(0.5, 0.8), one_split(0.5, 0.3))
  points <- matrix(c(0.4, 0.9), ncol = 1)
  res <- evaluate_model(trees, points, unit_support(1))
  t1 <- c(log(0.8) - log(0.5), log(0.2) - log(0.5))
  r <- c(0.8 / 0.5 * 0.4, 0.2 / 0.5 * (0.9 - 1) + 1)  # 0.64, 0.96
  expect_equal(r, c(0.64, 0.96))
  t2 <- c(log(0.7) - log(0.5), log(0.7) - log(0.5))
  expect_equal(as.vector(res$log_densities), t1 + t2)
  expect_equal(as.vector(res$mean_log_dens_path), c(mean(t1), mean(t1 + t2)))
})

test_that("the path's second tree differs for a split on another dimension", {
  # The second tree splits dimension 1, which the first tree never moves.
  trees <- list(one_split(0.5, 0.8, dim = 0L), one_split(0.25, 0.6, dim = 1L))
  points <- rbind(c(0.1, 0.2), c(0.7, 0.6))
  res <- evaluate_model(trees, points, unit_support(2))
  t1 <- c(log(0.8) - log(0.5), log(0.2) - log(0.5))
  t2 <- c(log(0.6) - log(0.25), log(0.4) - log(0.75))
  expect_equal(as.vector(res$log_densities), t1 + t2)
})

test_that("no trees and lone leaves give the uniform density on the support", {
  support <- rbind(c(-1, 3), c(10, 10.5))
  points <- rbind(c(0, 10.1), c(2.5, 10.4))
  uniform <- -(log(4) + log(0.5))
  empty <- evaluate_model(list(), points, support)
  expect_identical(empty$log_densities, matrix(uniform, 2, 1))
  expect_identical(empty$mean_log_dens_path, matrix(numeric(0), 0, 1))
  leaf <- evaluate_model(list(serial_tree(-1L)), points, support)
  expect_identical(leaf$log_densities, matrix(uniform, 2, 1))
  expect_identical(leaf$mean_log_dens_path, matrix(uniform, 1, 1))
})

test_that("lone leaves between split trees change nothing but the path's length", {
  # A lone leaf adds 0 and moves no point, so its path entry repeats the
  # entry before it, or is the uniform density when it comes first.
  leaf <- serial_tree(-1L)
  splits <- list(one_split(0.5, 0.8), one_split(0.25, 0.6, dim = 1L))
  support <- rbind(c(0, 2), c(-1, 1))
  points <- rbind(c(0.3, 0.9), c(1.7, -0.8), c(1.0, 0.0))
  plain <- evaluate_model(splits, points, support)
  mixed <- evaluate_model(list(leaf, splits[[1]], leaf, leaf, splits[[2]], leaf),
                          points, support)
  expect_identical(mixed$log_densities, plain$log_densities)
  uniform <- -(log(2) + log(2))
  path <- plain$mean_log_dens_path
  expect_identical(mixed$mean_log_dens_path,
                   matrix(c(uniform, path[1], path[1], path[1], path[2], path[2]), 6, 1))
})

test_that("zero points: empty results without trees, Armadillo's error with one", {
  none <- matrix(numeric(0), 0, 2)
  res <- evaluate_model(list(), none, unit_support(2))
  expect_identical(res$log_densities, matrix(numeric(0), 0, 1))
  expect_identical(res$mean_log_dens_path, matrix(numeric(0), 0, 1))
  expect_error(evaluate_model(list(one_split()), none, unit_support(2)),
               "mean(): object has no elements", fixed = TRUE)
  # The first tree is read before the mean fails, so its own message wins.
  expect_error(evaluate_model(list(serial_tree(c(0L, -1L), c(0.5, -1), c(0.5, -1))),
                              none, unit_support(2)),
               "Serialized tree ended before reconstruction was complete.", fixed = TRUE)
})

test_that("bad evaluation points are rejected before any tree is read", {
  bad_tree <- list(serial_tree(c(-1L, -1L)))
  cases <- list(
    list(matrix(0.5, 1, 3), "`eval_points` must have one column per support row."),
    list(matrix(0.5, 1, 1), "`eval_points` must have one column per support row."),
    list(rbind(c(0.5, 0.5), c(NaN, 0.5)), "`eval_points` must contain only finite values."),
    list(rbind(c(0.5, -Inf)), "`eval_points` must contain only finite values."),
    list(rbind(c(NA, 0.5)), "`eval_points` must contain only finite values.")
  )
  for (case in cases) {
    expect_error(evaluate_model(bad_tree, case[[1]], unit_support(2)), case[[2]],
                 fixed = TRUE)
  }
})

test_that("points outside the support get the boundary leaf's finite density", {
  tree <- one_split(0.5, 0.8)
  res <- evaluate_model(list(tree), matrix(c(-3, 7), ncol = 1), rbind(c(0, 2)))
  expect_equal(as.vector(res$log_densities),
               c(log(0.8) - log(0.5), log(0.2) - log(0.5)) - log(2))
})

test_that("the caller's matrices are left unchanged", {
  points <- rbind(c(0.5, 0.5), c(1.5, 0.2))
  support <- rbind(c(0, 2), c(0, 1))
  points_copy <- points + 0
  support_copy <- support + 0
  evaluate_model(list(one_split(), one_split(0.3, 0.1, dim = 1L)), points, support)
  expect_identical(points, points_copy)
  expect_identical(support, support_copy)
})
