# Marginal densities of rows with missing values against numerical
# integrals of the fitted density, in every base, with continuous, count,
# recorded and categorical columns missing.

fit_quiet <- function(x, ...) {
  set.seed(11)
  suppressMessages(velmora(x, n_trees_joint = 40, ...))
}

# log of the integral of exp(predict()) over column `col` of row `row`:
# a fine grid for a continuous column, a sum for a discrete one; with
# `also`, summed over that column's values too.
numerical_marginal <- function(fit, x, row, col, grid, width, also = NULL) {
  y <- x[rep(row, length(grid)), , drop = FALSE]
  y[[col]] <- grid
  if (!is.null(also)) {
    values <- unique(x[[also]])
    y <- y[rep(seq_along(grid), length(values)), , drop = FALSE]
    y[[also]] <- rep(values, each = length(grid))
  }
  l <- predict(fit, y)
  top <- max(l)
  top + log(sum(exp(l - top)) * width)
}

count_data <- function() {
  w <- warpbreaks
  w$breaks <- as.integer(w$breaks)
  w
}

# A logical that is a threshold of a measurement, which a tie part draws
# given it.
threshold_data <- function() {
  set.seed(5)
  x <- rnorm(150, 10, 2)
  data.frame(x = x, flag = x > 11, y = 0.5 * x + rnorm(150), z = rexp(150))
}

bend_data <- function() {
  set.seed(4)
  x <- runif(30, -1.5, 1.5)
  data.frame(x = x, y = x^2 - 1 + rnorm(30, sd = 0.1))
}

factor_data <- function() {
  m <- mtcars[, c("mpg", "wt")]
  m$cyl <- factor(mtcars$cyl)
  m$am <- factor(mtcars$am)
  m$gear <- factor(mtcars$gear)
  m
}

cases <- list(
  list(name = "none, continuous", x = faithful, base = "none",
       col = "eruptions", grid = seq(0, 7, by = 0.001), width = 0.001),
  list(name = "whiten, continuous", x = faithful, base = "whiten",
       col = "waiting", grid = seq(20, 120, by = 0.01), width = 0.01),
  list(name = "mixture, recorded", x = iris[, 1:4], base = "mixture",
       col = "Petal.Length", grid = seq(-1, 9, by = 0.002), width = 0.002),
  list(name = "table, categorical", x = factor_data(), base = "auto",
       col = "cyl", grid = levels(factor(mtcars$cyl)), width = 1),
  list(name = "none, count", x = count_data(), base = "auto",
       col = "breaks", grid = 0:200, width = 1),
  # The small-table base: one Gaussian at each of 30 rows on a bend.
  list(name = "small table, kernels", x = bend_data(), base = "auto",
       col = "y", grid = seq(-4, 4, by = 0.001), width = 0.001),
  # A category drawn given its measurement, missing alone, and missing
  # with the measurement: the proposal draws it given the measurement.
  list(name = "tie, category", x = threshold_data(), base = "auto",
       col = "flag", grid = c(FALSE, TRUE), width = 1),
  list(name = "tie, category and its measurement", x = threshold_data(),
       base = "auto", col = "x", also = "flag", grid = seq(2, 20, by = 0.002),
       width = 0.002)
)

test_that("a missing column is integrated out within 0.05 nats in every base", {
  for (case in cases) {
    fit <- fit_quiet(case$x, base = case$base)
    for (row in c(3L, 17L)) {
      holed <- case$x[row, , drop = FALSE]
      holed[c(case$col, case$also)] <- NA
      got <- predict(fit, holed)
      want <- numerical_marginal(fit, case$x, row, case$col, case$grid, case$width,
                                 case$also)
      expect_lt(abs(got - want), 0.05, label = paste(case$name, "row", row))
    }
  }
})

test_that("the table base's categories are summed exactly", {
  x <- factor_data()
  fit <- fit_quiet(x)
  expect_true("table" %in% vapply(fit$components[[1L]]$base, function(p) p$type, ""))
  holed <- x[5, ]
  holed$gear <- NA
  holed$am <- NA
  cells <- expand.grid(gear = levels(x$gear), am = levels(x$am))
  y <- x[rep(5, nrow(cells)), ]
  y$gear[] <- cells$gear
  y$am[] <- cells$am
  expect_equal(unname(predict(fit, holed)), log(sum(exp(predict(fit, y)))), tolerance = 1e-10)
})

test_that("two missing continuous columns are integrated within 0.05 nats", {
  fit <- fit_quiet(faithful[, 2:1, drop = FALSE], base = "whiten")
  x <- data.frame(waiting = 70, eruptions = 3)
  # With both missing, nothing is observed.
  expect_identical(unname(predict(fit, x[NA_integer_, ])), NA_real_)
  three <- data.frame(a = faithful$waiting, b = faithful$eruptions,
                      c = faithful$waiting / 10 + rnorm(nrow(faithful)))
  fit <- fit_quiet(three, base = "whiten")
  holed <- three[4, ]
  holed$a <- NA
  holed$b <- NA
  ga <- seq(30, 110, by = 0.4)
  gb <- seq(0.5, 6.5, by = 0.03)
  g <- expand.grid(a = ga, b = gb)
  y <- three[rep(4, nrow(g)), ]
  y$a <- g$a
  y$b <- g$b
  l <- predict(fit, y)
  want <- max(l) + log(sum(exp(l - max(l))) * 0.4 * 0.03)
  expect_lt(abs(predict(fit, holed) - want), 0.05)
})

test_that("given = gives the joint less the given columns' marginal", {
  fit <- fit_quiet(iris[, 1:4], base = "mixture")
  x <- iris[c(1, 60, 120), 1:4]
  got <- predict(fit, x, given = c("Sepal.Length", "Petal.Width"))
  margin <- predict(fit, transform(x, Sepal.Width = NA_real_, Petal.Length = NA_real_))
  expect_equal(got, predict(fit, x) - margin)
  expect_equal(predict(fit, x, given = c(1, 4)), got)
  expect_equal(predict(fit, x, given = c(1, 4), type = "density"), exp(got))
  expect_error(predict(fit, x, given = "Species"), class = "velmora_error_argument")
  expect_error(predict(fit, x, given = 7), class = "velmora_error_argument")
})

test_that("rows with nothing observed stay NA, others get a value", {
  fit <- fit_quiet(iris[, 1:4], base = "none")
  x <- iris[1:3, 1:4]
  x[1, ] <- NA
  x[2, 2] <- NA
  out <- predict(fit, x)
  expect_true(is.na(out[1]))
  expect_true(all(is.finite(out[2:3])))
})
