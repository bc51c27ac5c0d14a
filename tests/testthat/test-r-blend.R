# Blends of two bases: the choice on held-out scores, and a blended model's
# density, draws and stored form.

# Two unit squares touching at a corner: the mixture base follows the
# correlation, the variables' own axes the square edges, and a blend of the
# two beats either on held-out rows.
stairs <- function(n = 400L, seed = 23L) {
  set.seed(seed)
  s <- sample(0:1, n, replace = TRUE)
  # Away from 0, so that no floor at 0 takes the columns out of the base.
  data.frame(a = 10 + s + stats::runif(n), b = 10 + s + stats::runif(n))
}

# A blended model built from two fits to the same data: `a` as the first
# component and `b` as the second, of weight `w`.
blend_of <- function(a, b, w) {
  a$components <- c(a$components, b$components)
  a$components[[1L]]$weight <- 1 - w
  a$components[[2L]]$weight <- w
  a
}

test_that("the blend weight and the rule that keeps a blend", {
  set.seed(1)
  n <- 400L
  noise <- stats::rnorm(n, sd = 0.01)
  # Each base is right on its own rows and hopeless on the others: the
  # best weight is the share of the second base's rows.
  split_rows <- function(p) {
    second <- seq_len(n) <= p * n
    list(a = ifelse(second, -30, 0), b = ifelse(second, 0, -30))
  }
  for (p in c(0.1, 0.3, 0.5)) {
    s <- split_rows(p)
    expect_equal(velmora:::best_blend_weight(s$a, s$b), p, tolerance = 1e-3,
                 info = p)
  }
  even <- split_rows(0.5)
  cases <- list(
    list(name = "two bases that each fit half the rows",
         score = list(none = even$a, whiten = even$b, mixture = even$a - 1),
         kept = TRUE, bases = c("none", "whiten")),
    list(name = "identical bases",
         score = list(none = noise, whiten = noise, mixture = noise),
         kept = FALSE),
    # The second base adds a hair on a few rows: positive, but not beyond
    # its standard error.
    list(name = "a gain within its noise",
         score = list(none = noise, whiten = noise + c(0.05, rep(-5, n - 1L)),
                      mixture = noise - 1),
         kept = FALSE),
    list(name = "one base better everywhere",
         score = list(none = noise - 2, whiten = noise, mixture = noise - 1),
         kept = FALSE)
  )
  for (case in cases) {
    held <- vapply(case$score, mean, numeric(1))
    blend <- velmora:::choose_blend(case$score, held)
    expect_identical(blend$kept, case$kept, info = case$name)
    if (case$kept) {
      expect_identical(blend$bases, case$bases, info = case$name)
      expect_gt(blend$gain, blend$gain_se)
    }
  }
})

test_that("\"auto\" fits a blend whose density is the weighted sum of its parts", {
  x <- stairs()
  fit <- quick_fit(x, base = "auto", seed = 1L)
  choice <- fit$base_choice$blend
  expect_true(choice$kept)
  expect_length(fit$components, 2L)
  expect_identical(fit$components[[2L]]$weight, choice$weight)
  expect_identical(fit$components[[1L]]$weight, 1 - choice$weight)
  expect_identical(velmora:::base_label(fit$components[[1L]]$base), choice$bases[1L])
  expect_identical(velmora:::base_label(fit$components[[2L]]$base), choice$bases[2L])
  # A fitted blend keeps the residual coordinates of both components.
  r <- residuals(fit)
  expect_identical(lapply(r, colnames),
                   lapply(fit$components, function(k) k$coord_names))
  expect_identical(vapply(r, nrow, 1L), rep(nrow(x), 2L))
  expect_output(print(fit), "Component 2, weight")
  expect_output(print(summary(fit)), "Best blend of two bases: .*: kept")
  expect_survives_rds(fit)

  # Integrates to one: the mass of a grid wide enough to hold nearly all of
  # it (the unbounded tails beyond hold little).
  ga <- seq(7, 15, by = 0.02)
  gb <- seq(7, 15, by = 0.02)
  pts <- expand.grid(a = ga, b = gb)
  mass <- sum(exp(predict(fit, pts))) * 0.02^2
  expect_equal(mass, 1, tolerance = 0.01)

  # The density is (1 - w) f1 + w f2 of the components alone.
  alone <- function(k) {
    one <- fit
    one$components <- fit$components[k]
    one$components[[1L]]$weight <- 1
    one
  }
  first <- alone(1L)
  second <- alone(2L)
  at <- stairs(50L, seed = 9L)
  w <- fit$components[[2L]]$weight
  expect_equal(
    exp(predict(fit, at)),
    (1 - w) * exp(predict(first, at)) + w * exp(predict(second, at))
  )
})

test_that("draws from a blend follow its density", {
  x <- two_clusters(200L)
  none <- quick_fit(x)
  mixture <- quick_fit(x, base = "mixture")
  fit <- blend_of(none, mixture, 0.3)
  draws <- simulate(fit, 20000L, seed = 5L)
  expect_identical(simulate(fit, 20000L, seed = 5L), draws)
  # Bins of the plane cut at the quartiles of the data, their probabilities
  # from the density on a fine grid of each bin.
  cut_a <- c(-Inf, stats::quantile(x$a, c(0.25, 0.5, 0.75)), Inf)
  cut_b <- c(-Inf, stats::quantile(x$b, c(0.25, 0.5, 0.75)), Inf)
  h <- 0.05
  grid <- expand.grid(a = seq(-6, 9, by = h), b = seq(-8, 18, by = h))
  mass <- exp(predict(fit, grid)) * h^2
  bin <- function(p) interaction(cut(p$a, cut_a), cut(p$b, cut_b))
  expected <- tapply(mass, bin(grid), sum)
  expected <- expected / sum(expected)
  observed <- table(bin(draws))
  keep <- expected * nrow(draws) > 20
  stat <- sum((observed[keep] - nrow(draws) * expected[keep])^2 /
                (nrow(draws) * expected[keep]))
  expect_gt(stats::pchisq(stat, sum(keep) - 1L, lower.tail = FALSE), 1e-3)
  # With the weights swapped the same bins are far off, so the test tells.
  swapped <- table(bin(simulate(blend_of(none, mixture, 0.7), 20000L, seed = 5L)))
  stat_swapped <- sum((swapped[keep] - nrow(draws) * expected[keep])^2 /
                        (nrow(draws) * expected[keep]))
  expect_lt(stats::pchisq(stat_swapped, sum(keep) - 1L, lower.tail = FALSE), 1e-6)
})

test_that("a blend of weight 0 or 1 is its one weighted component", {
  x <- two_clusters(120L)
  none <- quick_fit(x)
  whiten <- quick_fit(x, base = "whiten")
  pts <- two_clusters(40L, seed = 8L)
  pts$a[1] <- NA
  pts$b[2] <- Inf
  cases <- list(
    list(w = 0, same_as = none),
    list(w = 1, same_as = whiten)
  )
  for (case in cases) {
    fit <- blend_of(none, whiten, case$w)
    expect_identical(predict(fit, pts), predict(case$same_as, pts), info = case$w)
    expect_identical(simulate(fit, 30, seed = 3), simulate(case$same_as, 30, seed = 3),
                     info = case$w)
  }
})

test_that("a base clearly behind after a fold is not fitted to the later ones", {
  set.seed(3)
  n <- 60L
  noise <- stats::rnorm(n)
  cases <- list(
    list(name = "far behind on every row",
         score = list(none = noise - 3, whiten = noise, mixture = noise + stats::rnorm(n, 0.1)),
         kept = c("whiten", "mixture")),
    list(name = "behind within the noise",
         score = list(none = noise, whiten = noise + stats::rnorm(n, -0.1), mixture = noise),
         kept = c("none", "whiten", "mixture")),
    # A row the best base cannot score leaves every difference unknown.
    list(name = "an infinite score",
         score = list(none = c(-Inf, noise[-1L]) - 3, whiten = noise, mixture = noise),
         kept = c("none", "whiten", "mixture"))
  )
  for (case in cases) {
    expect_identical(velmora:::drop_behind(case$score), case$kept, info = case$name)
  }
  # On 150 rows (three folds of a fifth) the variables' own axes fall
  # behind on crossed clusters; the choice is still made and recorded whole.
  g <- rep(1:2, 75L)
  a <- stats::rnorm(150L, c(-3, 3)[g])
  x <- data.frame(a = a, b = ifelse(g == 1L, 2, -2) * a + stats::rnorm(150L, sd = 0.3))
  fit <- quick_fit(x, base = "auto", seed = 1L)
  choice <- fit$base_choice
  expect_identical(choice$chosen, "mixture")
  expect_named(choice$held_out, c("none", "whiten", "mixture"))
  expect_identical(choice$n_scored, 90L)
  expect_lt(choice$held_out[["none"]], choice$held_out[["mixture"]])
  expect_survives_rds(fit)
})

# A blend of two bases, each component averaging two fits, saved with the
# expected results before the model was read as a list of components
# (fixtures/make-blend.R).
saved_blend <- function() readRDS(test_path("fixtures", "blend.rds"))

test_that("a saved blend of averaged fits gives the densities, draws and residuals it gave", {
  model <- saved_blend()
  want <- readRDS(test_path("fixtures", "blend-expected.rds"))
  expect_saved_density(predict(model, want$points), want$log_density, want$points)
  expect_identical(simulate(model, 200, seed = 9, chunk_size = 64), want$draws)
  expect_identical(residuals(model)[[1L]], want$residuals)
})

test_that("two components combine with the arithmetic blends were recorded with", {
  a <- c(-1, -800, 0, -Inf, -Inf, NA, -3, 2, -5)
  b <- c(-2, -1, 0, -Inf, -4, -1, NA, 2, -5 + 1e-12)
  for (w in c(0, 1e-300, 0.3, 0.5, 0.999999, 1)) {
    expect_identical(
      velmora:::log_weighted_sum_exp(cbind(a, b), c(1 - w, w)),
      velmora:::blend_log(a, b, w), info = w
    )
    set.seed(4)
    pick <- velmora:::pick_components(c(1 - w, w), 1000L)
    after <- stats::runif(1L)
    set.seed(4)
    if (w %in% c(0, 1)) {
      expect_null(pick, info = w)
    } else {
      expect_identical(pick, ifelse(stats::runif(1000L) < w, 2L, 1L), info = w)
    }
    # The stream goes on where it would have.
    expect_identical(after, stats::runif(1L), info = w)
  }
  # Three components: the log of the weighted sum, and draws in those shares.
  l <- cbind(c(-1, -700, -Inf), c(-2, -701, -3), c(0, -699, -Inf))
  w <- c(0.5, 0.2, 0.3)
  expect_equal(velmora:::log_weighted_sum_exp(l, w),
               c(log(drop(exp(l[1:2, ]) %*% w)), log(0.2) - 3), tolerance = 1e-14)
  expect_equal(velmora:::log_weighted_sum_exp(l[2, , drop = FALSE], w),
               -700 + log(sum(w * exp(c(0, -1, 1)))), tolerance = 1e-14)
  set.seed(6)
  shares <- tabulate(velmora:::pick_components(w, 20000L), 3L) / 20000
  expect_equal(shares, w, tolerance = 0.03)
})

test_that("the components are written back as they were read", {
  set.seed(1)
  models <- list(
    blend = saved_blend(),
    averaged = readRDS(test_path("fixtures", "v020-averaged.rds")),
    plain = quick_fit(two_clusters(60L))
  )
  for (name in names(models)) {
    model <- velmora:::check_model(models[[name]])
    components <- velmora:::model_components(model)
    expect_identical(length(components), if (name == "blend") 2L else 1L, info = name)
    expect_identical(velmora:::components_to_stored(model, components), model,
                     info = name)
  }
  # Any number of components, each with its weight.
  three <- rep(velmora:::model_components(models$plain), 3L)
  three[[1L]]$weight <- 0.5
  three[[2L]]$weight <- three[[3L]]$weight <- 0.25
  stored <- velmora:::components_to_stored(models$plain, three)
  expect_identical(velmora:::model_components(velmora:::check_model(stored)), three)
  pts <- two_clusters(10L, seed = 4L)
  expect_equal(predict(stored, pts), predict(models$plain, pts))
  expect_error(velmora:::components_to_stored(models$plain, list()),
               class = "velmora_error_model")
})

test_that("print(), summary(), residuals() and the views describe every component", {
  model <- saved_blend()
  w <- model$blend$weight
  weights <- c(1 - w, w)
  bases <- c(velmora:::base_label(model$base), velmora:::base_label(model$blend$base))
  trees <- c(sum(lengths(lapply(model$members, `[[`, "trees"))),
             sum(lengths(lapply(model$blend$members, `[[`, "trees"))))

  printed <- paste(utils::capture.output(print(model)), collapse = "\n")
  for (i in 1:2) {
    expect_match(printed, sprintf("Component %d, weight %s: base %s, %d trees", i,
                                  format(weights[i], digits = 3), bases[i], trees[i]),
                 fixed = TRUE)
  }

  s <- summary(model)
  expect_identical(s$components$weight, weights)
  expect_identical(s$components$base, bases)
  expect_identical(s$components$n_trees, as.integer(trees))
  expect_identical(s$n_trees, as.integer(sum(trees)))
  expect_identical(s$n_models, 2L)
  expect_identical(
    s$stages$stage,
    c(paste("marginal:", model$coord_names), "joint",
      paste("marginal:", model$blend$coord_names), "joint")
  )
  expect_identical(
    vapply(1:2, function(i) sum(s$stages$trees[s$stages$component == i]), 1L),
    trees
  )
  expect_equal(s$improvement, sum(weights * s$components$improvement))
  summarised <- paste(utils::capture.output(print(s)), collapse = "\n")
  for (i in 1:2) {
    expect_match(summarised, sprintf("Component %d, weight %s, base %s: trees per stage",
                                     i, format(weights[i], digits = 3), bases[i]),
                 fixed = TRUE)
  }

  # The model keeps the residual coordinates of its first component only.
  r <- residuals(model)
  expect_length(r, 2L)
  expect_identical(r[[1L]], model$residuals)
  expect_identical(colnames(r[[1L]]), model$coord_names)
  expect_null(r[[2L]])

  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  grDevices::png(path)
  drawn <- plot(model, which = c("improvement", "residuals"), ask = FALSE)
  grDevices::dev.off()
  # Both components name their stages by the variables, the mixture's
  # coordinates included.
  expect_identical(drawn$improvement$stages,
                   list(c(model$var_names, "joint"), c(model$var_names, "joint")))
  expect_length(drawn$residuals$pair, 2L)
})
