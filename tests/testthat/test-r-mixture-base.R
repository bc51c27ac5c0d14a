# The mixture base inside a fitted model: predict(), simulate(), residuals()
# and the stored form.

crossed_clusters <- function(n, seed = 1L) {
  set.seed(seed)
  g <- sample(2L, n, replace = TRUE)
  a <- stats::rnorm(n, c(-3, 3)[g])
  cbind(a = a, b = ifelse(g == 1L, 2, -2) * a + stats::rnorm(n, sd = 0.5))
}

test_that("a mixture-base model's density integrates to one and is finite far out", {
  x <- crossed_clusters(400L)
  fit <- quick_fit(x, base = "mixture", seed = 2L)
  expect_identical(velmora:::base_label(fit$components[[1L]]$base), "mixture")
  expect_identical(fit$components[[1L]]$coord_names, c("M1", "M2"))
  expect_output(print(fit), "Base: 2 variables mapped through a Gaussian mixture of [0-9]+ component")
  # The unit coordinates get the affine map of [0, 1], not tails fitted to
  # the sample.
  for (m in fit$components[[1L]]$maps) {
    expect_identical(m[c("type", "lower", "upper")], list(type = "affine", lower = 0, upper = 1))
  }
  # Midpoint quadrature over the whole plane through x = centre + scale *
  # tan(.), so that the tails count too.
  line_grid <- function(n, centre, scale) {
    a <- pi * ((seq_len(n) - 0.5) / n - 0.5)
    list(x = centre + scale * tan(a), w = scale * pi / cos(a)^2 / n)
  }
  ga <- line_grid(400L, mean(x[, 1L]), 2 * sd(x[, 1L]))
  gb <- line_grid(400L, mean(x[, 2L]), 2 * sd(x[, 2L]))
  pts <- as.matrix(expand.grid(a = ga$x, b = gb$x))
  mass <- sum(predict(fit, pts, type = "density") * as.vector(outer(ga$w, gb$w)))
  expect_equal(mass, 1, tolerance = 0.01)

  far <- rbind(c(1e300, 1e300), c(-1e300, 3), c(2, -1e300), c(.Machine$double.xmax, 0))
  colnames(far) <- c("a", "b")
  out <- predict(fit, far)
  expect_true(all(is.finite(out)))
  # Farther out is less likely, as the tails decay.
  expect_lt(predict(fit, cbind(a = 1e300, b = 0)), predict(fit, cbind(a = 1e10, b = 0)))
  expect_identical(predict(fit, cbind(a = Inf, b = 0)), -Inf)
})

test_that("draws from a mixture-base model follow its predicted density", {
  x <- crossed_clusters(500L, seed = 3L)
  fit <- quick_fit(x, base = "mixture", seed = 4L)
  draws <- simulate(fit, 20000L, seed = 5L)
  # Cell probabilities of a 6 x 6 grid over the bulk from a 20 x 20 midpoint
  # rule inside each cell; the rest of the plane is one more cell.
  ea <- seq(-6, 6, length.out = 7L)
  eb <- seq(-14, 14, length.out = 7L)
  sub <- function(edges, k) {
    h <- diff(edges)[1L] / k
    list(x = edges[1L] + h * (seq_len(k * (length(edges) - 1L)) - 0.5), h = h)
  }
  sa <- sub(ea, 20L)
  sb <- sub(eb, 20L)
  pts <- as.matrix(expand.grid(a = sa$x, b = sb$x))
  dens <- predict(fit, pts, type = "density") * sa$h * sb$h
  cell <- (findInterval(pts[, 1L], ea) - 1L) * 6L + findInterval(pts[, 2L], eb)
  p <- tapply(dens, cell, sum)
  p <- c(p, 1 - sum(p))
  inside <- draws[, 1L] > ea[1L] & draws[, 1L] < ea[7L] &
    draws[, 2L] > eb[1L] & draws[, 2L] < eb[7L]
  dc <- ifelse(inside, (findInterval(draws[, 1L], ea) - 1L) * 6L + findInterval(draws[, 2L], eb), 37L)
  counts <- tabulate(dc, 37L)
  expected <- nrow(draws) * p
  keep <- expected > 5
  stat <- sum((counts[keep] - expected[keep])^2 / expected[keep])
  expect_lt(stat, stats::qchisq(0.999, sum(keep) - 1L))
  # The draws carry the structure the mixture found: the two arms.
  expect_gt(mean(sign(draws[, 1L]) != sign(draws[, 2L]) | abs(draws[, 1L]) < 1), 0.45)
})

test_that("the mixture base keeps bounded and discrete columns on their own maps", {
  set.seed(6)
  n <- 300L
  x <- data.frame(crossed_clusters(n, seed = 6L), c = stats::rexp(n), k = stats::rpois(n, 2))
  fit <- quick_fit(x, base = "mixture", support = rbind(c(-Inf, Inf), c(-Inf, Inf), c(0, Inf), c(-Inf, Inf)), seed = 7L)
  expect_identical(fit$components[[1L]]$base[[1L]]$columns, 1:2)
  expect_identical(fit$components[[1L]]$coord_names, c("M1", "M2", "c", "k"))
  # One free column is a one-dimensional mixture.
  one <- quick_fit(x, base = "mixture", support = rbind(c(-Inf, Inf), c(-50, 50), c(0, Inf), c(-Inf, Inf)), seed = 7L)
  expect_identical(one$components[[1L]]$coord_names, c("M1", "b", "c", "k"))
  expect_true(is.finite(predict(one, data.frame(a = 1e300, b = 0, c = 1, k = 1L))))
  expect_identical(fit$components[[1L]]$maps[[3L]]$type, "tails")
  draws <- simulate(fit, 300L, seed = 8L)
  expect_true(all(draws$c >= 0))
  expect_type(draws$k, "integer")
  expect_identical(predict(fit, data.frame(a = 0, b = 0, c = -1, k = 1L)), -Inf)

  # Residuals are named by the coordinates, and the importance of M_j goes to
  # variable j.
  expect_identical(colnames(residuals(fit)), fit$components[[1L]]$coord_names)
  expect_true(all(residuals(fit) >= 0 & residuals(fit) <= 1))
  expect_equal(unname(fit$variable_importance), unname(fit$components[[1L]]$members[[1L]]$variable_importance))
  expect_named(fit$variable_importance, c("a", "b", "c", "k"))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_no_error(plot(fit, which = "residuals"))
  expect_no_error(plot(fit, which = "importance"))
})

test_that("a mixture-base model survives saveRDS() and fits reproducibly", {
  fit <- quick_fit(two_clusters(300L), base = "mixture", n_models = 2L)
  expect_survives_rds(fit)
  expect_identical(velmora:::check_model(fit), fit)
  again <- quick_fit(two_clusters(300L), base = "mixture", n_models = 2L)
  expect_identical(again$components[[1L]]$base, fit$components[[1L]]$base)
  expect_identical(again$components[[1L]]$members, fit$components[[1L]]$members)
})

test_that("a model with no tree is its base alone, for every base", {
  # Zero budgets leave an empty tree list, which the model must accept: it is
  # how the base is scored on its own.
  x <- crossed_clusters(300L, seed = 5L)
  colnames(x) <- c("a", "b")
  pts <- x[c(1L, 50L, 200L), ]
  for (base in c("none", "whiten", "mixture")) {
    set.seed(6L)
    fit <- velmora(x, base = base, n_trees_marginal = 0L, n_trees_joint = 0L)
    expect_length(fit$components[[1L]]$members[[1L]]$trees, 0L)
    out <- predict(fit, pts)
    expect_true(all(is.finite(out)), label = base)
    expect_identical(dim(simulate(fit, 4L, seed = 1L)), c(4L, 2L), label = base)
    file <- tempfile(fileext = ".rds")
    saveRDS(fit, file)
    expect_identical(predict(readRDS(file), pts), out, label = base)
  }
  # The mixture base alone is the Gaussian mixture itself: mclust's choice
  # among the same candidates, to the tolerance at which its EM stops.
  set.seed(6L)
  m <- mclust::Mclust(x, G = 1:9, modelNames = c("EEE", "VVV"), verbose = FALSE)
  expect_equal(out, log(mclust::dens(pts, modelName = m$modelName, parameters = m$parameters)),
               tolerance = 1e-5, ignore_attr = TRUE)
})

# Three classes whose two measurements lie apart, one of them alone below
# 2.5 in `petal`, as the iris species do.
three_classes <- function(n_per = 60L, seed = 21L) {
  set.seed(seed)
  cls <- rep(c("s", "v", "g"), each = n_per)
  centre <- c(s = 1.5, v = 4.3, g = 5.6)[cls]
  petal <- centre + rnorm(length(cls), sd = c(s = 0.2, v = 0.45, g = 0.5)[cls])
  data.frame(
    class = factor(cls, c("s", "v", "g")),
    petal = petal,
    width = 0.3 * petal + rnorm(length(cls), sd = 0.15)
  )
}

test_that("a conditioned mixture keeps class and measurement together in draws", {
  d <- three_classes()
  fit <- quick_fit(d, base = "mixture", seed = 2L)
  part <- fit$components[[1L]]$base[[1L]]
  expect_identical(part$by, 1L)
  expect_identical(vapply(part$groups, function(g) g$codes, integer(1)), 1:3)
  expect_output(print(fit), "\\(3\\s+combinations of the categorical columns have their own\\)")
  draws <- simulate(fit, 3000L, seed = 3L)
  short <- draws$petal < 2.5
  # Every class keeps its own range: the pooled mixture alone spread short
  # petals over all three.
  expect_gt(mean(short[draws$class == "s"]), 0.97)
  expect_lt(mean(short[draws$class != "s"]), 0.03)
  # The density of a short petal is high in its own class only.
  at <- data.frame(class = factor(c("s", "v", "g"), levels(d$class)),
                   petal = 1.5, width = 0.45)
  ld <- predict(fit, at)
  expect_gt(ld[1L] - max(ld[2:3]), 5)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  saveRDS(fit, file)
  expect_identical(predict(readRDS(file), at), ld)
  expect_identical(velmora:::check_model(fit), fit)
  again <- quick_fit(d, base = "mixture", seed = 2L)
  expect_identical(again$components[[1L]]$base, fit$components[[1L]]$base)
})

test_that("two categorical columns: unseen combinations use the pooled mixture", {
  d <- three_classes(50L)
  set.seed(4)
  d$flag <- d$class == "s" | runif(nrow(d)) < 0.1
  fit <- quick_fit(d, base = "mixture", seed = 5L)
  part <- fit$components[[1L]]$base[[1L]]
  expect_identical(part$by, c(1L, 4L))
  seen <- vapply(part$groups, function(g) paste(g$codes, collapse = " "), "")
  # "s" never comes without the flag: that combination has no group, yet
  # its density is finite and integrates with the others.
  expect_false("1 0" %in% seen)
  expect_true(all(c("1 1", "2 0", "3 0") %in% seen))
  at <- data.frame(class = factor("s", levels(d$class)), petal = 1.5,
                   width = 0.45, flag = FALSE)
  expect_true(is.finite(predict(fit, at)))
  damaged <- fit
  damaged$components[[1L]]$base[[1L]]$groups[[1L]]$codes <- c(1L, 0L, 1L)
  expect_error(velmora:::check_model(damaged), "group 1 `codes`",
               class = "velmora_error_model")
  damaged <- fit
  damaged$components[[1L]]$base[[1L]]$by <- NULL
  expect_error(velmora:::check_model(damaged), "`by`", class = "velmora_error_model")
})

test_that("rows repeated in runs, as the rule over cells lays them out, map as each row alone", {
  set.seed(4)
  d <- data.frame(a = stats::rnorm(400), b = stats::rnorm(400),
                  g = factor(sample(c("p", "q"), 400, TRUE)))
  d$a <- d$a + 3 * (d$g == "q")
  set.seed(5)
  fit <- velmora(d, base = "mixture", n_trees_marginal = 5, n_trees_joint = 5)
  part <- fit$components[[1L]]$base[[which(vapply(fit$components[[1L]]$base, function(p) p$type, "") == "mixture")]]
  expect_true(length(part$groups) > 0L)
  x <- cbind(a = d$a, b = d$b, g = as.double(d$g))[1:30, ]
  runs <- x[rep(1:30, each = 6), ]
  # Within the cell of a level, and across the two levels.
  moves <- list(within = rep(seq(-0.4, 0.4, length.out = 6), 30),
                across = rep(c(0, 0, 0, 1, 1, 1), 30))
  for (name in names(moves)) {
    at <- runs
    at[, "g"] <- pmin(at[, "g"] + moves[[name]], 2.4)
    whole <- velmora:::mixture_forward(at, part)
    alone <- lapply(seq_len(nrow(at)), function(i) {
      velmora:::mixture_forward(at[i, , drop = FALSE], part)
    })
    expect_identical(whole$z, do.call(rbind, lapply(alone, `[[`, "z")), info = name)
    expect_identical(whole$log_det, vapply(alone, `[[`, 0, "log_det"), info = name)
  }
})
