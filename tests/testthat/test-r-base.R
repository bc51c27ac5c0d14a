correlated <- function(n, rho = 0.95, d = 2L, seed = 5L) {
  set.seed(seed)
  s <- rho^abs(outer(seq_len(d), seq_len(d), "-"))
  x <- matrix(stats::rnorm(n * d), n, d) %*% chol(s)
  x <- sweep(x, 2L, c(3, -20, 100)[seq_len(d)] , "+")
  colnames(x) <- letters[seq_len(d)]
  x
}

test_that("the whitening map inverts, and degenerate columns stay finite", {
  base_x <- correlated(300L, d = 3L)
  constant <- cbind(base_x[, 1:2], c = 7)
  collinear <- cbind(base_x[, 1:2], c = 2 * base_x[, 1L] - base_x[, 2L])
  cases <- list(
    list(name = "correlated", x = base_x, columns = 1:3, regular = TRUE),
    list(name = "two of three", x = base_x, columns = c(1L, 3L), regular = TRUE),
    list(name = "constant column", x = constant, columns = 1:3, regular = FALSE),
    list(name = "collinear columns", x = collinear, columns = 1:3, regular = FALSE),
    list(name = "all constant", x = cbind(a = rep(1, 5), b = 2), columns = 1:2,
         regular = FALSE)
  )
  for (case in cases) {
    map <- list(velmora:::fit_whitening(case$x, case$columns))
    forward <- velmora:::layers_forward(case$x, map)
    z <- forward$z
    expect_true(all(is.finite(z)), label = case$name)
    expect_true(is.finite(forward$log_det), label = case$name)
    expect_equal(velmora:::layers_inverse(z, map), case$x, tolerance = 1e-8,
                 label = case$name)
    # Columns left out pass through untouched.
    rest <- setdiff(seq_len(ncol(case$x)), case$columns)
    expect_identical(z[, rest], case$x[, rest], label = case$name)
    if (case$regular) {
      w <- z[, case$columns, drop = FALSE]
      expect_equal(unname(colMeans(w)), rep(0, ncol(w)), tolerance = 1e-10)
      expect_equal(unname(stats::cov(w)), diag(ncol(w)), tolerance = 1e-10)
      expect_equal(
        forward$log_det,
        -0.5 * log(det(stats::cov(case$x[, case$columns]))),
        tolerance = 1e-10
      )
    }
  }
})

test_that("a whitened model's density integrates to one in data units", {
  x <- sweep(correlated(400L, rho = 0.9), 2L, c(4, 3), "*")
  set.seed(2)
  fit <- velmora(x, base = "whiten", n_trees_marginal = 5L, n_trees_joint = 30L)
  expect_length(fit$components[[1L]]$base, 1L)
  # Midpoint quadrature over the whole plane, x = centre + scale * tan(.),
  # so that the tails count too.
  line_grid <- function(n, centre, scale) {
    a <- pi * ((seq_len(n) - 0.5) / n - 0.5)
    list(x = centre + scale * tan(a), w = scale * pi / cos(a)^2 / n)
  }
  ga <- line_grid(600L, mean(x[, 1L]), 3 * sd(x[, 1L]))
  gb <- line_grid(600L, mean(x[, 2L]), 3 * sd(x[, 2L]))
  pts <- as.matrix(expand.grid(a = ga$x, b = gb$x))
  mass <- sum(predict(fit, pts, type = "density") * as.vector(outer(ga$w, gb$w)))
  expect_equal(mass, 1, tolerance = 0.01)
  # Without the log determinant the mass would be off by the product of
  # the axis scales, here far from one.
  expect_gt(abs(velmora:::layers_forward(as.matrix(x)[1:2, , drop = FALSE], fit$components[[1L]]$base)$log_det), 1)
})

test_that("\"auto\" whitens correlated data and leaves axis-aligned data alone", {
  set.seed(9)
  n <- 600L
  # Two unit squares touching at a corner: strongly correlated, yet every
  # edge is axis-aligned, and a rotation would slant them all. Away from 0,
  # so that no floor at 0 takes the columns out of the base.
  step <- sample(0:1, n, replace = TRUE)
  stairs <- 10 + cbind(a = step + stats::runif(n), b = step + stats::runif(n))
  # Two clusters slanted in opposite directions: no single rotation aligns
  # both, a mixture of two Gaussians fits them exactly.
  g <- sample(2L, n, replace = TRUE)
  a <- stats::rnorm(n, c(-3, 3)[g])
  crossed <- cbind(a = a, b = ifelse(g == 1L, 2, -2) * a + stats::rnorm(n, sd = 0.3))
  cases <- list(
    # A Gaussian is one component of a mixture: either rotating base will do.
    list(name = "correlated Gaussian", x = correlated(n, rho = 0.97, d = 3L),
         chosen = c("whiten", "mixture")),
    list(name = "crossed clusters", x = crossed, chosen = "mixture"),
    # A mixture of many components with one shared covariance follows the
    # squares too, and may share a blend with the variables' own axes, but
    # never replaces them.
    list(name = "axis-aligned squares", x = stairs, chosen = "none",
         or_blend_with = "none")
  )
  for (case in cases) {
    for (seed in 1:3) {
      set.seed(seed)
      fit <- velmora(case$x)
      blend <- fit$base_choice$blend
      ok <- fit$base_choice$chosen %in% case$chosen ||
        (isTRUE(blend$kept) && any(case$or_blend_with %in% blend$bases))
      expect_true(ok, label = paste(case$name, "seed", seed, fit$base_choice$chosen))
      expect_identical(velmora:::base_label(fit$components[[1L]]$base), fit$base_choice$chosen)
      expect_named(fit$base_choice$held_out, c("none", "whiten", "mixture"))
    }
  }
  expect_output(
    print(summary(fit)),
    # The squares may keep a blend with their own axes.
    "Base: (none|blend of [a-z]+ \\(weight [0-9.]+\\) and [a-z]+ \\(weight [0-9.]+\\)) \\(chosen on held-out rows, mean log density: none -?[0-9.]+, whiten -?[0-9.]+, mixture -?[0-9.]+\\)"
  )
})

test_that("whitening needs variables without given bounds", {
  x <- correlated(100L)
  support <- cbind(c(-10, -40), c(20, 0))
  expect_error(
    velmora(x, support = support, base = "whiten"),
    "`base = \"whiten\"` needs continuous variables with unbounded support",
    fixed = TRUE
  )
  # "auto" has nothing to choose then, and draws nothing for the choice.
  set.seed(4)
  auto <- velmora(x, support = support, n_trees_marginal = 2L, n_trees_joint = 5L)
  set.seed(4)
  none <- velmora(x, support = support, base = "none", n_trees_marginal = 2L,
                  n_trees_joint = 5L)
  expect_null(auto$base_choice)
  expect_identical(auto$components[[1L]]$members, none$components[[1L]]$members)

  # A half-bounded variable keeps its axis while the others are whitened.
  x3 <- cbind(correlated(200L), c = stats::rexp(200L))
  half <- rbind(c(-Inf, Inf), c(-Inf, Inf), c(0, Inf))
  set.seed(4)
  fit <- velmora(x3, support = half, base = "whiten", n_models = 1L,
                 n_trees_marginal = 2L, n_trees_joint = 5L)
  expect_identical(fit$components[[1L]]$base[[1L]]$columns, 1:2)
  expect_identical(fit$components[[1L]]$coord_names, c("PC1", "PC2", "c"))
  draws <- simulate(fit, 500, seed = 1)
  expect_true(all(draws[, "c"] >= 0))
  expect_identical(predict(fit, cbind(a = 3, b = -20, c = -0.1)), -Inf)

  # So does a discrete column, whose draws stay on its values.
  mixed <- data.frame(correlated(200L), k = stats::rpois(200L, 3))
  set.seed(4)
  fit <- velmora(mixed, base = "whiten", n_models = 1L,
                 n_trees_marginal = 2L, n_trees_joint = 5L)
  expect_identical(fit$components[[1L]]$base[[1L]]$columns, 1:2)
  draws <- simulate(fit, 200, seed = 1)
  expect_type(draws$k, "integer")
  cases <- list(
    list(args = list(base = "pca"), msg = "`base` must be one of \"auto\", \"none\", \"whiten\", \"mixture\", not \"pca\"."),
    list(args = list(base = c("none", "whiten")), msg = "`base` must be one of"),
    list(args = list(n_models = 0), msg = "`n_models` must be a single whole number between 1 and 1000, not 0.")
  )
  for (case in cases) {
    expect_error(do.call(velmora, c(list(x), case$args)), case$msg, fixed = TRUE)
  }
})

test_that("\"auto\" scores held-out rows exactly as predict() would", {
  # The base choice scores a fold's held-out rows from the transform of all
  # rows made when the fold was prepared; it must add up to the same log
  # density, bit for bit, as mapping those rows again through the base and
  # maps, as predict() does.
  x <- correlated(120L, d = 3L)
  support <- cbind(rep(-Inf, 3L), rep(Inf, 3L))
  set.seed(3)
  hold <- sort(sample.int(120L, 24L))
  rows <- setdiff(seq_len(120L), hold)
  fit <- velmora(x[rows, ], base = "none", n_trees_marginal = 10L,
                 n_trees_joint = 20L)
  for (kind in c("none", "whiten", "mixture")) {
    prepared <- velmora:::prepare_base(list(x = x, support = support, free = 1:3),
                                       kind, fit_rows = rows, volume = TRUE)
    trees <- velmora:::native_fit(prepared$u[rows, ], fit$tuning)
    scored <- velmora:::held_out_log_density(prepared, list(trees), hold)
    again <- velmora:::model_log_density(
      list(components = list(list(
        weight = 1, base = prepared$base, maps = prepared$maps,
        members = list(list(trees = trees$tree_list))
      ))),
      x[hold, ]
    )
    expect_identical(scored, again, label = kind)
    expect_true(all(is.finite(scored)), label = kind)
  }
})

test_that("\"auto\" scores at most three folds, and the cap leaves the final fit's stream alone", {
  # Folds of a fifth, as many as it takes to score 200 rows, but at most
  # three; from 1,000 rows on one fold scores enough.
  cases <- data.frame(n = c(60L, 150L, 400L, 1000L), scored = c(36L, 90L, 240L, 200L))
  for (i in seq_len(nrow(cases))) {
    fit <- quick_fit(correlated(cases$n[i]), base = "auto")
    expect_identical(fit$base_choice$n_scored, cases$scored[i], info = cases$n[i])
  }

  # Crossed clusters, which only the mixture follows: the same choice with
  # all five folds fitted, and then the same final trees, since the folds
  # not fitted still drew their seeds.
  set.seed(5)
  g <- rep(1:2, 75L)
  a <- stats::rnorm(150L, c(-3, 3)[g])
  x <- data.frame(a = a, b = ifelse(g == 1L, 2, -2) * a + stats::rnorm(150L, sd = 0.3))
  capped <- quick_fit(x, base = "auto")
  ns <- asNamespace("velmora")
  cap <- get("base_max_folds", ns)
  utils::assignInNamespace("base_max_folds", 5L, ns)
  on.exit(utils::assignInNamespace("base_max_folds", cap, ns), add = TRUE)
  all_folds <- quick_fit(x, base = "auto")
  expect_identical(all_folds$base_choice$n_scored, 150L)
  expect_identical(capped$base_choice$chosen, "mixture")
  expect_identical(all_folds$base_choice$chosen, "mixture")
  expect_false(isTRUE(capped$base_choice$blend$kept))
  expect_false(isTRUE(all_folds$base_choice$blend$kept))
  expect_identical(capped$components[[1L]]$members, all_folds$components[[1L]]$members)
})
