# Below 50 rows "auto" scores no bases; one Gaussian blended with a kernel
# estimate carries the links between columns that the trees cannot find in
# so few rows, where there are rows enough to estimate it.

test_that("small tables get the small-table base where rows allow, and keep their links in draws", {
  linked <- function(n, d, seed) {
    set.seed(seed)
    z <- rnorm(n)
    x <- sapply(seq_len(d), function(j) z + rnorm(n, sd = 0.3))
    colnames(x) <- paste0("v", seq_len(d))
    as.data.frame(x)
  }
  cases <- list(
    list(x = linked(20L, 2L, 1L), base = "mixture"),
    list(x = linked(45L, 4L, 2L), base = "mixture"),
    # Fewer than 5 rows per variable: no base.
    list(x = linked(14L, 3L, 3L), base = "none")
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    set.seed(i)
    fit <- velmora(case$x)
    expect_identical(velmora:::base_label(fit$components[[1L]]$base), case$base, info = i)
    expect_identical(fit$base_choice$chosen, case$base, info = i)
    expect_match(fit$base_choice$reason, "fewer than 50 rows", info = i)
    if (case$base == "mixture") {
      draws <- simulate(fit, 2000L, seed = 1)
      expect_gt(stats::cor(draws$v1, draws$v2), 0.8, label = paste("case", i))
      again <- readRDS({
        file <- tempfile(fileext = ".rds")
        saveRDS(fit, file)
        file
      })
      expect_identical(predict(again, case$x), predict(fit, case$x))
    }
  }
})

test_that("on a bend the kernels carry the curve into draws", {
  set.seed(4)
  x <- runif(30, -1.5, 1.5)
  d <- data.frame(x = x, y = x^2 - 1 + rnorm(30, sd = 0.1))
  set.seed(1)
  fit <- velmora(d)
  part <- fit$components[[1L]]$base[[1L]]
  # Nearly all the weight on kernels, centred on the rows.
  at_row <- apply(part$means, 1L, function(m) any(colSums(abs(t(as.matrix(d)) - m)) == 0))
  expect_gt(sum(part$weights[at_row]), 0.9)
  draws <- simulate(fit, 4000L, seed = 1)
  # One Gaussian puts half its draws 0.6 or more off the curve.
  expect_lt(stats::median(abs(draws$y + 1 - draws$x^2)), 0.4)
})

test_that("the leave-one-out densities are those of fits to the other rows", {
  direct_log_density <- function(x, mu, S) {
    l <- t(chol(S))
    e <- forwardsolve(l, x - mu)
    -0.5 * sum(e^2) - sum(log(diag(l))) - length(x) / 2 * log(2 * pi)
  }
  set.seed(6)
  cases <- list(one = matrix(rnorm(12), 12), two = matrix(rnorm(40), 20),
                three = matrix(rexp(90), 30))
  for (name in names(cases)) {
    xs <- cases[[name]]
    n <- nrow(xs)
    H <- velmora:::small_table_bandwidth(xs)
    kernel <- vapply(seq_len(n), function(i) {
      l <- vapply(setdiff(seq_len(n), i), function(j) direct_log_density(xs[i, ], xs[j, ], H), 0)
      log(mean(exp(l)))
    }, 0)
    expect_equal(velmora:::small_table_kernel_loo(xs, H), kernel, info = name)
    gaussian <- vapply(seq_len(n), function(i) {
      rest <- xs[-i, , drop = FALSE]
      direct_log_density(xs[i, ], colMeans(rest), cov(rest) * (n - 2) / (n - 1))
    }, 0)
    expect_equal(velmora:::small_table_gaussian_loo(xs), gaussian, tolerance = 1e-6, info = name)
    # The stack's weights of two members: the best blend a line search finds.
    w <- velmora:::stack_weights(unname(cbind(gaussian, kernel)))
    expect_equal(w[2L], velmora:::best_blend_weight(gaussian, kernel), tolerance = 1e-3,
                 info = name)
  }
})
