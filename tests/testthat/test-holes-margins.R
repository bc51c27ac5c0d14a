# Margins and conditionals of the base parts against direct computations.

gaussian_log_density <- function(x, mu, S) {
  d <- sweep(x, 2, mu)
  -0.5 * rowSums((d %*% solve(S)) * d) - 0.5 * log(det(2 * pi * S))
}

test_that("the whitening part's conditional is the Gaussian one", {
  set.seed(1)
  x <- cbind(a = rnorm(200), b = 0)
  x[, "b"] <- 0.8 * x[, "a"] + rnorm(200, 0, 0.5)
  x <- cbind(x, c = x[, "b"] - x[, "a"] + rnorm(200))
  part <- velmora:::fit_whitening(x, 1:3)
  S <- cov(x)
  expect_equal(velmora:::whiten_marginal(part, c(1, 3))$cov, S[c(1, 3), c(1, 3)],
               ignore_attr = TRUE)
  given <- rbind(c(0.5, NA, -1), c(-2, NA, 0))
  cond <- velmora:::whiten_condition(part, given)
  b <- S[2, c(1, 3)] %*% solve(S[c(1, 3), c(1, 3)])
  want <- colMeans(x)[2] + (sweep(given[, c(1, 3)], 2, colMeans(x)[c(1, 3)])) %*% t(b)
  expect_equal(as.vector(cond$mean), as.vector(want))
  expect_equal(as.vector(cond$cov), as.vector(S[2, 2] - b %*% S[c(1, 3), 2]))
  lik <- gaussian_log_density(given[, c(1, 3)], colMeans(x)[c(1, 3)], S[c(1, 3), c(1, 3)])
  expect_equal(cond$log_lik, lik)
})

test_that("the mixture's marginal integrates its joint and its conditional reweighs", {
  set.seed(2)
  x <- rbind(matrix(rnorm(300, 0, 1), 150), matrix(rnorm(300, 4, 0.7), 150))
  part <- velmora:::fit_mixture_part(x, 1:2, G = 2)
  margin <- velmora:::mixture_marginal(part, 1L)
  at <- c(-1, 2, 4.5)
  grid <- seq(-15, 20, by = 0.005)
  for (a in at) {
    joint <- velmora:::mixture_log_density(cbind(a, grid), part)
    integral <- log(sum(exp(joint)) * 0.005)
    expect_equal(velmora:::mixture_log_density(matrix(a), margin), integral,
                 tolerance = 1e-6)
  }
  cond <- velmora:::mixture_condition(part, cbind(at, NA))
  expect_equal(rowSums(cond$weights), rep(1, 3))
  # Near the second cluster the second component has nearly all the weight.
  big <- which.max(part$means[, 1])
  expect_gt(cond$weights[3, big], 0.99)
  expect_equal(cond$log_lik, velmora:::mixture_log_density(matrix(at), margin))
})

test_that("the table's marginal and conditional are exact sums and slices", {
  set.seed(3)
  codes <- cbind(sample(1:3, 300, TRUE), sample(1:2, 300, TRUE), sample(1:4, 300, TRUE))
  codes[, 2] <- ifelse(codes[, 1] == 1, 1, codes[, 2])
  part <- velmora:::fit_table_part(codes, c(2L, 5L, 7L), c(3L, 2L, 4L))
  joint <- array(part$probs, c(3, 2, 4))
  m <- velmora:::table_marginal(part, c(1L, 3L))
  expect_equal(m$probs, as.vector(apply(joint, c(1, 3), sum)))
  expect_identical(m$columns, c(2L, 7L))
  cond <- velmora:::table_condition(part, rbind(c(1, NA, 2), c(3, NA, 4)))
  expect_equal(cond$probs[1, ], joint[1, , 2] / sum(joint[1, , 2]))
  expect_equal(cond$probs[2, ], joint[3, , 4] / sum(joint[3, , 4]))
  expect_equal(cond$log_lik, log(c(sum(joint[1, , 2]), sum(joint[3, , 4]))))
  # A chain gives the joint it stands for.
  chain <- velmora:::fit_table_part(codes, c(2L, 5L, 7L), c(3L, 2L, 4L), max_cells = 5)
  expect_identical(chain$form, "chain")
  cells <- as.matrix(expand.grid(1:3, 1:2, 1:4))
  expect_equal(as.vector(velmora:::table_joint(chain)),
               exp(velmora:::table_log_mass(cells, chain)))
  expect_equal(sum(velmora:::table_joint(chain)), 1)
})

test_that("the tie's conditional is the distribution of the measurement's bin", {
  part <- list(type = "tie", columns = 2L, given = 1L, n_levels = 3L, first = 1,
               cuts = c(0, 2), probs = c(0.8, 0.15, 0.05, 0.1, 0.8, 0.1, 0, 0.05, 0.95))
  cond <- velmora:::margins_of(part)$condition(part, c(-1, 0, 1.5, 2, NA))
  expect_identical(cond$columns, 2L)
  expect_equal(cond$probs[1:4, ], t(matrix(part$probs, 3)[, c(1, 2, 2, 3)]))
  expect_true(all(is.na(cond$probs[5, ])))
  # The category alone needs the measurement's distribution.
  expect_null(velmora:::margins_of(part)$marginal(part, 1L))
})

test_that("each base type has its margins registered", {
  for (type in c("whiten", "mixture", "table", "tie")) {
    entry <- velmora:::margins_of(list(type = type))
    expect_true(entry$margins %in% c("analytic", "exact", "given a measurement", "per column"))
    expect_true(is.function(entry$marginal) && is.function(entry$condition))
  }
  expect_error(velmora:::margins_of(list(type = "other")), class = "velmora_error_model")
})
