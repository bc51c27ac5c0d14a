# The Gaussian-mixture base: its fit, its stored form, its Rosenblatt map,
# the inverse and the tails.

# A mixture part given by its covariances rather than their factors.
mixture_part <- function(weights, means, sigmas, columns = seq_len(ncol(means))) {
  list(
    type = "mixture",
    columns = as.integer(columns),
    weights = weights,
    means = means,
    chol = lapply(sigmas, function(s) t(chol(s)))
  )
}

rotated <- function(sd1, sd2, angle) {
  r <- matrix(c(cos(angle), sin(angle), -sin(angle), cos(angle)), 2L)
  r %*% diag(c(sd1, sd2)^2) %*% t(r)
}

# Two overlapping, differently rotated components.
two_components <- function() {
  mixture_part(
    c(0.3, 0.7),
    rbind(c(-1, 0.5), c(1.5, -0.5)),
    list(rotated(1.2, 0.3, 0.6), rotated(0.8, 0.5, -1.1))
  )
}

log_normal_density <- function(x, mu, s) {
  r <- backsolve(chol(s), t(sweep(x, 2L, mu)), transpose = TRUE)
  -colSums(r^2) / 2 - sum(log(diag(chol(s)))) - ncol(x) / 2 * log(2 * pi)
}

test_that("one component: the map is the chain of conditional normal CDFs", {
  mu <- c(1, -2, 0.5)
  s <- matrix(c(2, 0.6, -0.4, 0.6, 1, 0.3, -0.4, 0.3, 0.5), 3L)
  part <- mixture_part(1, matrix(mu, 1L), list(s))
  set.seed(3)
  x <- sweep(matrix(rnorm(60), 20L) %*% chol(s), 2L, mu, "+")
  # Up to seven conditional sds out, still inside the normal body.
  x <- rbind(x, mu + as.vector(t(chol(s)) %*% c(5, -6, 7)))
  by_hand <- x
  for (j in 1:3) {
    if (j == 1L) {
      m <- rep(mu[1L], nrow(x))
      v <- s[1L, 1L]
    } else {
      a <- seq_len(j - 1L)
      beta <- solve(s[a, a, drop = FALSE], s[a, j])
      m <- mu[j] + sweep(x[, a, drop = FALSE], 2L, mu[a]) %*% beta
      v <- s[j, j] - sum(s[j, a] * beta)
    }
    by_hand[, j] <- pnorm(x[, j], m, sqrt(v))
  }
  out <- mixture_forward(x, part)
  expect_equal(out$z, by_hand, tolerance = 1e-12)
  expect_equal(out$log_det, log_normal_density(x, mu, s), tolerance = 1e-12)
})

test_that("two components: later coordinates weigh the conditionals by the earlier ones", {
  part <- two_components()
  s <- list(rotated(1.2, 0.3, 0.6), rotated(0.8, 0.5, -1.1))
  mu <- part$means
  x <- rbind(c(-1, 0.5), c(0.2, 0.1), c(2.5, -1), c(-3, 2), c(4, 4))
  # u1 mixes the marginal CDFs with the prior weights; u2 mixes the
  # conditional CDFs with the weights given x1.
  u1 <- 0
  u2 <- 0
  post <- sapply(1:2, function(g) {
    part$weights[g] * dnorm(x[, 1], mu[g, 1], sqrt(s[[g]][1, 1]))
  })
  post <- post / rowSums(post)
  for (g in 1:2) {
    u1 <- u1 + part$weights[g] * pnorm(x[, 1], mu[g, 1], sqrt(s[[g]][1, 1]))
    m <- mu[g, 2] + s[[g]][2, 1] / s[[g]][1, 1] * (x[, 1] - mu[g, 1])
    v <- s[[g]][2, 2] - s[[g]][2, 1]^2 / s[[g]][1, 1]
    u2 <- u2 + post[, g] * pnorm(x[, 2], m, sqrt(v))
  }
  dens <- part$weights[1] * exp(log_normal_density(x, mu[1, ], s[[1]])) +
    part$weights[2] * exp(log_normal_density(x, mu[2, ], s[[2]]))
  out <- mixture_forward(x, part)
  expect_equal(out$z, cbind(u1, u2), tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(out$log_det, log(dens), tolerance = 1e-12)
})

test_that("the inverse recovers points and unit coordinates, tails included", {
  part <- two_components()
  set.seed(7)
  g <- sample(2L, 300L, replace = TRUE, prob = part$weights)
  x <- part$means[g, ] + t(vapply(seq_along(g), function(i) {
    as.vector(part$chol[[g[i]]] %*% rnorm(2L))
  }, numeric(2)))
  # Far points below and to the left have unit coordinates down to 1e-15,
  # which doubles hold to full relative precision. (Far above, 1 - u has
  # only absolute precision 1e-16, so no map into doubles can invert there.)
  x <- rbind(x, c(-6, -3), c(3, -6), c(-4, -4), c(-1.5, -3.5))
  expect_equal(mixture_inverse(mixture_forward(x, part)$z, part), x, tolerance = 1e-9)
  # Unit coordinates within 1e-15 of either edge still map back.
  u <- as.matrix(expand.grid(
    c(1e-15, 1e-9, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-9, 1 - 1e-15),
    c(1e-15, 0.2, 0.5, 0.8, 1 - 1e-15)
  ))
  back <- mixture_forward(mixture_inverse(u, part), part)$z
  expect_equal(back, u, tolerance = 1e-10, ignore_attr = TRUE)
  # The edges themselves give finite points.
  edges <- mixture_inverse(rbind(c(0, 1), c(1, 0), c(0, 0)), part)
  expect_true(all(is.finite(edges)))
})

test_that("other columns pass through; the part's column order is the chain's", {
  part <- two_components()
  part$columns <- c(3L, 1L)
  set.seed(9)
  x <- matrix(rnorm(30), 10L)
  out <- mixture_forward(x, part)
  expect_identical(out$z[, 2], x[, 2])
  swapped <- two_components()
  expect_equal(out$z[, c(3, 1)], mixture_forward(x[, c(3, 1)], swapped)$z)
  expect_equal(mixture_inverse(out$z, part), x, tolerance = 1e-9)
  expect_identical(mixture_coord_names(c("a", "b", "c"), part), c("M2", "b", "M1"))
})

test_that("the base density integrates to one in two dimensions", {
  part <- two_components()
  # Midpoint rule over the whole plane through x = c + s tan(pi (v - 1/2)).
  n <- 600L
  v <- (seq_len(n) - 0.5) / n
  a <- pi * (v - 0.5)
  grid_x <- 3 * tan(a)
  grid_w <- 3 * pi / cos(a)^2 / n
  pts <- as.matrix(expand.grid(grid_x, grid_x))
  w <- outer(grid_w, grid_w)
  total <- sum(exp(mixture_forward(pts, part)$log_det) * as.vector(w))
  expect_equal(total, 1, tolerance = 1e-4)
})

test_that("far points keep finite log densities and unit coordinates inside (0, 1)", {
  # A narrow component makes the standardised residuals overflow at 1e300.
  cases <- list(
    unit = mixture_part(1, matrix(c(0, 0), 1L), list(diag(2))),
    narrow = mixture_part(c(0.5, 0.5), rbind(c(0, 0), c(1e-8, 0)),
                          list(diag(1e-18, 2), rotated(1e-9, 1e-10, 0.4)))
  )
  big <- .Machine$double.xmax
  x <- rbind(
    c(1e300, 0), c(-1e300, 1e300), c(1e200, -1e200), c(0, -1e200),
    c(big, -big), c(30, 40)
  )
  for (kind in names(cases)) {
    out <- mixture_forward(x, cases[[kind]])
    expect_true(all(is.finite(out$log_det)), info = kind)
    expect_true(all(out$z > 0 & out$z < 1), info = kind)
    # Farther out along a ray is less likely.
    ray <- mixture_forward(rbind(c(1e200, 1), c(1e250, 1), c(1e300, 1)), cases[[kind]])
    expect_true(all(diff(ray$log_det) < 0), info = kind)
  }
  odd <- mixture_forward(rbind(c(Inf, 0), c(NA, 0), c(0, -Inf)), cases$unit)
  expect_identical(odd$log_det[c(1, 3)], c(-Inf, -Inf))
  expect_true(is.na(odd$log_det[2]) && all(is.na(odd$z[2, ])))
})

test_that("the tail beyond the radius is a density whose CDF is its integral", {
  # Central differences of log H must give h / H on both sides and across
  # the switch from the normal to the power tail.
  e <- c(-1e6, -50, -8.5, -8.01, -7.99, 0, 7.99, 8.01, 8.5, 50)
  h <- 1e-6 * pmax(1, abs(e))
  slope <- (std_log_cdf(e + h) - std_log_cdf(e - h)) / (2 * h)
  expect_equal(slope, exp(std_log_density(e) - std_log_cdf(e)), tolerance = 1e-5)
  # The quantile undoes the CDF deep in the lower tail.
  q <- c(-1e5, -30, -9, -8, -3)
  expect_equal(std_log_quantile_lower(std_log_cdf(q)), q, tolerance = 1e-10)
  # The power tail holds exactly the normal tail mass.
  tail <- stats::integrate(function(t) exp(std_log_density(t)), mixture_radius, Inf)
  expect_equal(tail$value, pnorm(-mixture_radius), tolerance = 1e-6)
})

test_that("check_mixture_part names what is wrong", {
  good <- two_components()
  expect_true(check_mixture_part(good, 2L))
  not_lower <- good
  not_lower$chol[[2]][1, 2] <- 0.1
  singular <- good
  singular$chol[[1]][2, 2] <- 0
  with_field <- function(name, value) {
    good[[name]] <- value
    good
  }
  cases <- list(
    list(list(type = "whiten"), "type"),
    list(with_field("columns", c(1L, 3L)), "columns"),
    list(with_field("columns", c(1L, 1L)), "columns"),
    list(with_field("weights", c(0.5, 0.6)), "weights"),
    list(with_field("weights", c(-0.5, 1.5)), "weights"),
    list(with_field("means", good$means[, 1, drop = FALSE]), "means"),
    list(with_field("means", replace(good$means, 1, NaN)), "means"),
    list(with_field("chol", good$chol[1]), "chol"),
    list(not_lower, "factor 2"),
    list(singular, "factor 1"),
    list(with_field("chol", list(function() 1, good$chol[[2]])), "factor 1")
  )
  for (case in cases) {
    msg <- check_mixture_part(case[[1]], 2L)
    expect_type(msg, "character")
    expect_match(msg, case[[2]], fixed = TRUE)
  }
  expect_match(check_mixture_part(good, 1L), "columns")
})

test_that("the fit finds separated components and stores plain numbers", {
  set.seed(11)
  n <- 600L
  x <- cbind(
    c(rnorm(n / 2, -4), rnorm(n / 2, 4)),
    rexp(n),
    c(rnorm(n / 2, 0, 0.5), rnorm(n / 2, 2, 0.5))
  )
  part <- fit_mixture_part(x, c(1L, 3L), G = 1:4)
  expect_true(check_mixture_part(part, 3L))
  expect_length(part$weights, 2L)
  expect_equal(sort(part$means[, 1]), c(-4, 4), tolerance = 0.1)
  expect_true(all(vapply(part, function(v) is.numeric(v) || is.character(v) ||
    (is.list(v) && all(vapply(v, is.numeric, logical(1)))), logical(1))))
  # A subsample is drawn from the current stream, so a seed repeats it.
  set.seed(5)
  a <- fit_mixture_part(x, 1L, max_rows = 100L, G = 1:3)
  set.seed(5)
  b <- fit_mixture_part(x, 1L, max_rows = 100L, G = 1:3)
  expect_identical(a, b)
  expect_true(check_mixture_part(a, 3L))
})

test_that("degenerate columns still give a valid part", {
  set.seed(12)
  z <- rnorm(50)
  cases <- list(
    constant = cbind(z, 3),
    collinear = cbind(z, 2 * z + 1),
    two_rows = rbind(c(0, 1), c(1, 0))
  )
  for (kind in names(cases)) {
    part <- fit_mixture_part(cases[[kind]], 1:2)
    expect_true(check_mixture_part(part, 2L), info = kind)
    expect_true(all(is.finite(mixture_forward(cases[[kind]], part)$log_det)), info = kind)
  }
})

test_that("fit arguments are checked by name", {
  x <- matrix(rnorm(20), 10L)
  expect_error(fit_mixture_part(x, 1:2, max_rows = 0), "`max_rows`")
  expect_error(fit_mixture_part(x, 1:2, G = 0), "`G`")
  expect_error(fit_mixture_part(x, 1:2, G = 1.5), "`G`")
  expect_error(fit_mixture_part(rbind(x, NA), 1:2), "`x`")
})

test_that("BIC chooses the covariance model, and a fold refit keeps it", {
  set.seed(21)
  slant <- matrix(c(1, 0.9, 0.9, 1), 2L)
  draw <- function(n, mu, s) sweep(matrix(stats::rnorm(2L * n), n) %*% chol(s), 2L, mu, "+")
  cases <- list(
    # A tight round cluster beside a long slanted one: only free
    # covariances fit both, and the choice is the VVV fit itself.
    list(name = "different covariances", model = "VVV",
         x = rbind(draw(150L, c(0, 0), diag(0.05, 2L)), draw(150L, c(5, 0), 4 * slant))),
    # Three clusters of one slanted shape, on few rows: one shared matrix.
    list(name = "one shared covariance", model = "EEE",
         x = rbind(draw(40L, c(0, 0), slant), draw(40L, c(4, 0), slant),
                   draw(40L, c(8, 0), slant)))
  )
  for (case in cases) {
    fit <- fit_mixture(case$x, 1:2, models = c("EEE", "VVV"))
    expect_identical(fit$model, case$model, info = case$name)
    alone <- fit_mixture(case$x, 1:2, models = case$model)
    expect_identical(fit$part, alone$part, info = case$name)
    if (case$model == "EEE") {
      for (l in fit$part$chol[-1L]) expect_equal(l, fit$part$chol[[1L]], info = case$name)
    }
    # Estimated again from half the rows: same model and number of
    # components, other numbers.
    half <- case$x[seq(1L, nrow(case$x), by = 2L), ]
    part <- refit_mixture(half, 1:2, fit)
    expect_length(part$weights, fit$G)
    expect_true(check_mixture_part(part, 2L))
    expect_false(isTRUE(all.equal(part$means, fit$part$means)), info = case$name)
  }
  # Rows that cannot carry the model leave the fold to choose its own.
  expect_null(refit_mixture(cases[[1]]$x[1:4, ], 1:2, list(model = "VVV", G = 3L)))
  expect_null(refit_mixture(cases[[1]]$x, 1:2, list(model = NA_character_, G = NA_integer_)))
})

test_that("many rows choose the mixture on a sample and fit the choice to all rows", {
  set.seed(23)
  centres <- rbind(c(0, 0), c(6, 0), c(0, 6), c(6, 6))
  x <- do.call(rbind, lapply(seq_len(4L), function(i) {
    sweep(matrix(stats::rnorm(2L * 1500L), ncol = 2L) %*% diag(c(1, 0.5)), 2L,
          centres[i, ], "+")
  }))
  expect_gt(nrow(x), mixture_choice_rows)
  set.seed(1)
  fit <- fit_mixture(x, 1:2)
  expect_identical(fit$G, 4L)
  expect_identical(fit$model, "VVV")
  # The rows that start EM are drawn before the sample the choice reads, so
  # the mixture is the chosen candidate's own fit to all rows.
  set.seed(1)
  alone <- fit_mixture(x, 1:2, G = 4L, models = "VVV")
  expect_identical(fit$part, alone$part)
  # Scored for all rows, the sample's candidates rank as they would there:
  # the same choice as a search over all rows.
  set.seed(2)
  full <- mixture_by_bic(x, 1:9, "VVV", sort(sample.int(nrow(x), mixture_hc_rows)))
  expect_identical(c(full$G, full$model), c(fit$G, fit$model))
})

test_that("a spherical one-component fit stores a full Cholesky factor", {
  set.seed(22)
  x <- cbind(stats::rnorm(80), stats::rnorm(80, sd = 2), stats::rnorm(80))
  fit <- fit_mixture(x, 1:3, G = 1L, models = "EII")
  expect_identical(fit$model, "EII")
  part <- fit$part
  expect_true(check_mixture_part(part, 3L))
  l <- part$chol[[1L]]
  expect_identical(dim(l), c(3L, 3L))
  expect_equal(l[lower.tri(l)], rep(0, 3L))
  expect_equal(diag(l), rep(l[1L, 1L], 3L))
  # The base density is that Gaussian's.
  expected <- rowSums(stats::dnorm(sweep(x, 2L, part$means[1L, ]) / l[1L, 1L], log = TRUE)) -
    3 * log(l[1L, 1L])
  expect_equal(mixture_forward(x, part)$log_det, expected)
})

# A part conditioned on one factor column (column 1, codes 1 and 2) and a
# logical (column 4, codes 0 and 1), over the variables 2 and 3: the pooled
# mixture is two_components(), and two combinations have their own.
conditioned_part <- function() {
  part <- two_components()
  part$columns <- c(2L, 3L)
  a <- mixture_part(1, rbind(c(-4, 4)), list(rotated(0.5, 0.2, 0.3)))
  b <- mixture_part(c(0.5, 0.5), rbind(c(4, 0), c(6, 2)),
                    list(diag(2) * 0.3, rotated(1, 0.4, -0.7)))
  part$by <- c(1L, 4L)
  part$groups <- list(
    c(list(codes = c(1L, 0L)), a[c("weights", "means", "chol")]),
    c(list(codes = c(2L, 1L)), b[c("weights", "means", "chol")])
  )
  part
}

test_that("a conditioned part maps each row by its combination's mixture, read from its cell", {
  part <- conditioned_part()
  pooled <- part[c("type", "columns", "weights", "means", "chol")]
  own <- function(g) c(list(type = "mixture", columns = part$columns),
                       part$groups[[g]][c("weights", "means", "chol")])
  set.seed(12)
  n <- 60L
  # Categorical values anywhere inside their cells, as spread at fit time or
  # as the points of the rule over a cell: code 1 is [0.5, 1.5).
  combo <- sample(4L, n, replace = TRUE)
  f <- c(1, 2, 1, 2)[combo] + runif(n, -0.5, 0.4999)
  l <- c(0, 1, 1, 0)[combo] + runif(n, -0.5, 0.4999)
  x <- cbind(f, rnorm(n, 2, 3), rnorm(n, 1, 3), l)
  out <- mixture_forward(x, part)
  expect_identical(out$z[, c(1, 4)], x[, c(1, 4)])
  expected <- list(own(1L), own(2L), pooled, pooled)
  for (k in 1:4) {
    rows <- combo == k
    alone <- mixture_forward(x[rows, , drop = FALSE], expected[[k]])
    expect_identical(out$z[rows, ], alone$z, info = k)
    expect_identical(out$log_det[rows], alone$log_det, info = k)
  }
  # The inverse reads each row's combination from its cells as well, and
  # recovers the points of every group.
  z <- x
  z[, 2:3] <- runif(2L * n, 0.001, 0.999)
  back <- mixture_inverse(z, part)
  for (k in 1:4) {
    rows <- combo == k
    expect_identical(back[rows, ], mixture_inverse(z[rows, , drop = FALSE], expected[[k]]),
                     info = k)
  }
  expect_equal(mixture_forward(back, part)$z, z, tolerance = 1e-9)
  expect_equal(mixture_inverse(mixture_forward(back, part)$z, part), back, tolerance = 1e-9)
  # A combination never seen, a level outside the columns and a missing
  # level all fall to the pooled mixture.
  odd <- rbind(c(3, 0.5, 0.2, 0), c(1, 0.5, 0.2, 5), c(NA, 0.5, 0.2, 1))
  expect_identical(mixture_forward(odd, part)$log_det,
                   mixture_forward(odd, pooled)$log_det)
  expect_true(check_mixture_part(part, 4L))
})

test_that("groups are fitted to the combinations with enough rows, and only there", {
  set.seed(13)
  n <- 400L
  cls <- sample(c(1, 2, 3), n, replace = TRUE, prob = c(0.49, 0.49, 0.02))
  x <- cbind(cls + runif(n, -0.5, 0.5), rnorm(n, c(-5, 5, 0)[cls]), rnorm(n))
  pooled <- fit_mixture_part(x, 2:3)
  part <- condition_mixture_part(pooled, x, 1L)
  expect_true(check_mixture_part(part, 3L))
  # Code 3 has about a dozen rows, too few for a mixture of two variables.
  counts <- table(cls)
  wanted <- as.integer(names(counts)[counts >= mixture_group_rows * 2])
  expect_identical(wanted, 1:2)
  expect_identical(vapply(part$groups, function(g) g$codes, integer(1)), wanted)
  expect_equal(part$groups[[1L]]$means[1L, 1L], -5, tolerance = 0.2)
  # The folds of "auto" refit only the groups chosen on all rows, each with
  # its own covariance model and number of components.
  all_rows <- fit_mixture_groups(pooled, x, 1L)
  expect_identical(all_rows$part, part)
  expect_identical(vapply(all_rows$chosen, function(g) g$codes, integer(1)), wanted)
  only_two <- all_rows$chosen[2L]
  fold <- fit_mixture_groups(pooled, x[-(1:80), ], 1L, chosen = only_two)
  expect_identical(fold$chosen[[1L]][c("codes", "G", "model")],
                   only_two[[1L]][c("codes", "G", "model")])
  expect_identical(vapply(fold$part$groups, function(g) g$codes, integer(1)), 2L)
  # No categorical column, or no combination with enough rows: the part is
  # the pooled one, unchanged.
  expect_identical(condition_mixture_part(pooled, x, integer()), pooled)
  expect_identical(condition_mixture_part(pooled, x[1:12, ], 1L), pooled)
  # Classes that do not change the continuous mass do not pay for mixtures
  # of their own.
  alike <- cbind(x[, 1L], rnorm(n), rnorm(n))
  expect_null(condition_mixture_part(fit_mixture_part(alike, 2:3), alike, 1L)$groups)
  # A combination in which a variable is constant keeps the pooled mixture.
  flat <- x
  flat[cls == 1, 3] <- 0
  codes <- vapply(condition_mixture_part(pooled, flat, 1L)$groups,
                  function(g) g$codes, integer(1))
  expect_false(1L %in% codes)
})

test_that("smaller combinations are fitted only when one of the largest pays", {
  # Twelve levels: five of 80 rows, seven of 30; `away` are shifted far
  # from the rest, whose continuous mass is alike.
  table_with <- function(away) {
    set.seed(31)
    cls <- rep(1:12, c(rep(80L, 5L), rep(30L, 7L)))
    x <- cbind(cls, matrix(rnorm(2L * length(cls)), ncol = 2L))
    x[cls %in% away, 2:3] <- x[cls %in% away, 2:3] + 8
    x
  }
  kept <- function(x) {
    part <- condition_mixture_part(fit_mixture_part(x, 2:3), x, 1L)
    vapply(part$groups, function(g) g$codes, integer(1))
  }
  # A small level alone pays, but the largest five do not: it is not fitted.
  x <- table_with(12L)
  expect_identical(kept(x), integer())
  # With only the small levels, too few to probe, it is fitted and kept.
  small <- x[x[, 1L] > 5, ]
  expect_true(12L %in% kept(small))
  # Once one of the largest pays, every level is fitted, in code order.
  both <- kept(table_with(c(1L, 12L)))
  expect_true(all(c(1L, 12L) %in% both))
  expect_identical(both, sort(both))
})

test_that("the largest combinations are probed only where that is safe", {
  cands <- function(n) lapply(n, function(k) list(rows = seq_len(k)))
  many <- c(50, 90, 20, 90, 60, 70, 10, 80, 30, 40, 90)
  cases <- list(
    list(n = many, choosing = TRUE, probe = c(2L, 4L, 6L, 8L, 11L)),
    # The folds refit the combinations chosen on all rows: no probing.
    list(n = many, choosing = FALSE, probe = integer()),
    # Few combinations: probing would save little.
    list(n = many[1:10], choosing = TRUE, probe = integer()),
    # A fit on more rows draws random numbers; out of turn it would shift
    # the stream the rest of the fit draws from.
    list(n = replace(many, 3L, mixture_hc_rows + 1), choosing = TRUE, probe = integer())
  )
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    expect_identical(mixture_group_probe(cands(case$n), case$choosing), case$probe,
                     info = i)
  }
})

test_that("check_mixture_part refuses doctored groups", {
  good <- conditioned_part()
  expect_true(check_mixture_part(good, 4L))
  doctor <- function(change) {
    part <- good
    change(part)
  }
  cases <- list(
    list(function(p) { p$by <- NULL; p }, "`by`"),
    list(function(p) { p$by <- c(1L, 2L); p }, "`by`"),
    list(function(p) { p$by <- c(1L, 9L); p }, "`by`"),
    list(function(p) { p$groups <- list(); p }, "`groups`"),
    list(function(p) { p$groups <- NULL; p }, "`groups`"),
    list(function(p) { names(p$groups) <- c("a", "b"); p }, "`groups`"),
    list(function(p) { p$groups[[2]] <- function() 1; p }, "group 2 must be a plain list"),
    list(function(p) { p$groups[[1]]$codes <- 1L; p }, "group 1 `codes`"),
    list(function(p) { p$groups[[1]]$codes <- c(1.5, 0); p }, "group 1 `codes`"),
    list(function(p) { p$groups[[2]]$codes <- c(1L, 0L); p }, "group 2 repeats"),
    list(function(p) { p$groups[[2]]$weights <- c(0.5, 0.6); p }, "group 2 `weights`"),
    list(function(p) { p$groups[[1]]$means <- matrix(0, 1, 3); p }, "group 1 `means`"),
    list(function(p) { p$groups[[2]]$chol[[2]][1, 2] <- 1; p }, "group 2 `chol` factor 2")
  )
  for (case in cases) {
    msg <- check_mixture_part(doctor(case[[1]]), 4L)
    expect_type(msg, "character")
    expect_match(msg, case[[2]], fixed = TRUE)
  }
})
