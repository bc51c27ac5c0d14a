test_that("simulate() is reproducible under a seed and restores the stream", {
  fit <- quick_fit(two_clusters(120L))
  set.seed(99)
  before <- .Random.seed
  a <- simulate(fit, 50, seed = 7)
  expect_identical(.Random.seed, before)
  b <- simulate(fit, 50, seed = 7)
  expect_identical(a, b)
  expect_identical(attr(a, "seed")[1], 7)
  expect_identical(attr(attr(a, "seed"), "kind"), as.list(RNGkind()))

  # With seed = NULL the current stream is used and its state is recorded.
  set.seed(7)
  c1 <- simulate(fit, 50)
  expect_identical(attr(c1, "seed"), {
    set.seed(7)
    .Random.seed
  })
  attr(c1, "seed") <- NULL
  attr(a, "seed") <- NULL
  expect_identical(c1, a)
})

test_that("simulate() returns draws like the input, inside the support", {
  x <- two_clusters(120L)
  cases <- list(
    list(input = x, class = "data.frame", names = c("a", "b")),
    list(input = as.matrix(x), class = "matrix", names = c("a", "b")),
    # No names are invented for a matrix that had none.
    list(input = unname(as.matrix(x)), class = "matrix", names = NULL)
  )
  for (case in cases) {
    fit <- quick_fit(case$input)
    draws <- simulate(fit, 300, seed = 1)
    expect_true(inherits(draws, case$class))
    expect_identical(colnames(draws), case$names)
    expect_identical(dim(draws), c(300L, 2L))
    m <- as.matrix(draws)
    expect_true(all(m[, 1L] >= fit$support[1L, 1L] & m[, 1L] <= fit$support[1L, 2L]))
    expect_true(all(m[, 2L] >= fit$support[2L, 1L] & m[, 2L] <= fit$support[2L, 2L]))
    expect_true(all(is.finite(predict(fit, draws))))
  }
  empty <- simulate(quick_fit(x), 0)
  expect_identical(dim(empty), c(0L, 2L))
})

test_that("draws follow the fitted dependence", {
  # The clusters sit near (0, 10) and (5, 0). Marginal trees alone give a
  # product of the margins, which puts mass in the empty corner near (5, 10);
  # the joint stage has to remove it.
  x <- two_clusters(400L)
  corner <- function(fit) {
    draws <- simulate(fit, 4000, seed = 3)
    mean(abs(draws$a - 5) < 1.5 & abs(draws$b - 10) < 3)
  }
  set.seed(1)
  margins_only <- velmora(x, base = "none", n_trees_joint = 0L)
  set.seed(1)
  joint <- velmora(x, base = "none")
  expect_gt(corner(margins_only), 0.15)
  expect_lt(corner(joint), corner(margins_only) / 2)
})
