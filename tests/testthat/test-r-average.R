# One member of a mixture as a model of its own.
single_member <- function(model, k) {
  model$components[[1L]]$members <- model$components[[1L]]$members[k]
  model
}

test_that("the log of a row mean of densities stays exact where the densities underflow", {
  cases <- list(
    list(l = cbind(log(0.2), log(0.6)), want = log(0.4)),
    list(l = cbind(-1000, -1000 - log(3)), want = -1000 + log((1 + 1 / 3) / 2)),
    list(l = cbind(800, 800), want = 800),
    list(l = cbind(-Inf, -5), want = -5 - log(2)),
    list(l = cbind(-Inf, -Inf), want = -Inf),
    list(l = cbind(NA_real_, 1), want = NA_real_)
  )
  for (case in cases) {
    expect_equal(velmora:::log_mean_exp(case$l, 1L), case$want, tolerance = 1e-12,
                 label = deparse(case$l))
  }
})

test_that("a mixture predicts the log of its members' mean density", {
  x <- two_clusters(200L)
  for (base in c("none", "whiten")) {
    set.seed(3)
    fit <- velmora(x, base = base, n_models = 3L, n_trees_marginal = 5L,
                   n_trees_joint = 20L)
    expect_length(fit$components[[1L]]$members, 3L)
    # Points far out, where some members give density 0 (outside the box).
    pts <- rbind(as.matrix(two_clusters(40L, seed = 8)), c(-2.5, 16), c(7, -3))
    each <- vapply(1:3, function(k) predict(single_member(fit, k), pts),
                   numeric(nrow(pts)))
    expect_equal(predict(fit, pts), log(rowMeans(exp(each))), tolerance = 1e-12)
    # The members differ: each has its own seed.
    expect_false(isTRUE(all.equal(each[, 1L], each[, 2L])))
  }
})

test_that("draws from a mixture come from its members in equal shares", {
  # Members fitted to opposite halves of the box, so a draw shows its member.
  box <- cbind(c(0, 0), c(10, 10))
  left <- cbind(stats::runif(300, 0.5, 3), stats::runif(300, 1, 9))
  right <- cbind(stats::runif(300, 7, 9.5), stats::runif(300, 1, 9))
  set.seed(1)
  a <- velmora(left, support = box, n_trees_marginal = 10L, n_trees_joint = 30L)
  b <- velmora(right, support = box, n_trees_marginal = 10L, n_trees_joint = 30L)
  cases <- list(
    list(members = list(a$components[[1L]]$members[[1L]], b$components[[1L]]$members[[1L]]), share = 1 / 2),
    list(members = list(a$components[[1L]]$members[[1L]], a$components[[1L]]$members[[1L]], b$components[[1L]]$members[[1L]]), share = 2 / 3)
  )
  n <- 4000L
  for (case in cases) {
    mix <- a
    mix$components[[1L]]$members <- case$members
    draws <- simulate(mix, n, seed = 11)
    on_left <- mean(draws[, 1L] < 5)
    expect_equal(on_left, case$share, tolerance = 4 * sqrt(0.25 / n) / case$share)
    expect_true(all(draws >= 0 & draws <= 10))
    # The mixture's density on each half matches the shares as well.
    u <- cbind(stats::runif(20000, 0, 10), stats::runif(20000, 0, 10))
    dens <- predict(mix, u, type = "density") * 100
    expect_equal(mean(dens[u[, 1L] < 5]) / 2, case$share, tolerance = 0.05)
  }
})

test_that("a fit with several members reproduces under set.seed() and saves", {
  x <- two_clusters(150L)
  fits <- lapply(c(7, 7, 8), function(s) {
    set.seed(s)
    velmora(x, n_models = 3L, n_trees_marginal = 5L, n_trees_joint = 20L)
  })
  expect_identical(fits[[1L]]$components[[1L]]$members, fits[[2L]]$components[[1L]]$members)
  expect_identical(fits[[1L]]$components[[1L]]$base, fits[[2L]]$components[[1L]]$base)
  expect_false(identical(fits[[1L]]$components[[1L]]$members, fits[[3L]]$components[[1L]]$members))

  # Fits in a row continue the stream, with one member or several.
  for (n_models in c(1L, 3L)) {
    set.seed(7)
    again <- lapply(1:2, function(i) {
      velmora(x, n_models = n_models, n_trees_marginal = 5L, n_trees_joint = 20L)
    })
    expect_false(identical(again[[1L]]$components[[1L]]$members, again[[2L]]$components[[1L]]$members))
  }

  expect_survives_rds(fits[[1L]])
})

test_that("a model stored before members existed still works", {
  # Format 2 held its one fit at the top level.
  x <- two_clusters(150L)
  fit <- quick_fit(x, base = "none")
  first <- fit$components[[1L]]
  old <- fit
  old$components <- old$base_choice <- NULL
  old$maps <- first$maps
  old$residuals <- first$residuals
  old[names(first$members[[1L]])] <- first$members[[1L]]
  old$format_version <- 2L
  pts <- two_clusters(30L, seed = 8)
  expect_identical(predict(old, pts), predict(fit, pts))
  expect_identical(simulate(old, 20, seed = 2), simulate(fit, 20, seed = 2))
  expect_identical(summary(old)$stages, summary(fit)$stages)
  expect_output(print(old), "Trees: ")
  converted <- velmora:::check_model(old)
  expect_identical(velmora:::check_model(converted), converted)
})

test_that("summaries, prints, plots and residuals cover every member", {
  x <- two_clusters(150L)
  set.seed(2)
  fit <- velmora(x, base = "whiten", n_models = 2L, n_trees_marginal = 5L,
                 n_trees_joint = 20L)
  s <- summary(fit)
  expect_identical(s$n_models, 2L)
  expect_identical(
    sum(s$stages$trees),
    sum(vapply(fit$components[[1L]]$members, function(m) length(m$trees), integer(1)))
  )
  expect_identical(s$stages$stage, c("marginal: PC1", "marginal: PC2", "joint"))
  expect_equal(sum(fit$variable_importance),
               mean(vapply(fit$components[[1L]]$members, function(m) sum(m$variable_importance), 1)))
  expect_named(fit$variable_importance, c("a", "b"))
  expect_output(print(fit), "Mixture of 2 equally weighted fits")
  expect_output(print(s), "in 2 fits")
  expect_identical(dim(residuals(fit)), c(150L, 2L))
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  grDevices::png(path)
  expect_silent(plot(fit, which = 1:3, ask = FALSE))
  grDevices::dev.off()
})
