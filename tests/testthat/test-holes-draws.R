# Conditional draws: simulate(given =) and impute().

test_that("draws along one missing column follow the numerical conditional (KS)", {
  set.seed(5)
  n <- 300
  a <- c(rnorm(n / 2, -1, 0.6), rnorm(n / 2, 1.5, 0.8))
  x <- data.frame(a = a, b = a^2 / 2 + rnorm(n, 0, 0.5))
  for (base in c("none", "mixture")) {
    set.seed(7)
    fit <- velmora(x, base = base, n_trees_joint = 40, recorded = FALSE)
    for (at in c(-1, 0.4, 1.8)) {
      row <- matrix(c(at, NA), 1L)
      draws <- vapply(velmora:::holes_draw(fit, row, 2000L), function(d) d[1L, 2L],
                      numeric(1))
      grid <- seq(min(draws) - 3, max(draws) + 3, length.out = 6000L)
      dens <- exp(predict(fit, data.frame(a = at, b = grid)))
      cdf <- stats::approxfun(grid, cumsum(dens) / sum(dens), yleft = 0, yright = 1)
      p <- suppressWarnings(stats::ks.test(draws, cdf)$p.value)
      expect_gt(p, 0.01, label = sprintf("KS p-value, base %s, a = %g", base, at))
    }
  }
})

typed_table <- function() {
  set.seed(3)
  n <- 120
  data.frame(
    num = rnorm(n),
    int = as.integer(rpois(n, 4)),
    fac = factor(sample(c("lo", "mid", "hi"), n, TRUE), levels = c("lo", "mid", "hi")),
    flag = sample(c(TRUE, FALSE), n, TRUE),
    day = as.Date("2024-01-01") + sample(0:60, n, TRUE) + 0,
    stringsAsFactors = FALSE
  )
}

test_that("impute() keeps observed cells, classes, levels and fills every hole", {
  x <- typed_table()
  set.seed(1)
  fit <- suppressMessages(velmora(x, n_trees_joint = 30))
  holed <- x
  set.seed(2)
  for (v in names(holed)) is.na(holed[[v]]) <- sample(nrow(x), 15)
  holed[7, ] <- NA
  out <- impute(fit, holed, m = 3, seed = 9)
  expect_length(out, 3L)
  for (d in out) {
    expect_identical(dim(d), dim(holed))
    expect_identical(names(d), names(holed))
    for (v in names(holed)) {
      expect_identical(class(d[[v]]), class(holed[[v]]), info = v)
      expect_identical(levels(d[[v]]), levels(holed[[v]]), info = v)
      expect_false(anyNA(d[[v]]), info = v)
      seen <- !is.na(holed[[v]])
      expect_identical(d[[v]][seen], holed[[v]][seen], info = v)
    }
  }
  # The completions differ, and a seed gives the same ones again.
  expect_false(identical(out[[1]], out[[2]]))
  expect_identical(impute(fit, holed, m = 3, seed = 9), out)
  # A column blanked whole (`x$col <- NA` leaves it logical) takes the
  # fitted column's class.
  blank <- holed
  blank$int <- NA
  blank$fac <- NA
  filled <- impute(fit, blank, m = 1, seed = 4)[[1]]
  expect_true(is.integer(filled$int))
  expect_identical(levels(filled$fac), levels(x$fac))
  expect_error(impute(fit, holed, m = 0), class = "velmora_error_argument")
  expect_error(impute(fit, 1:3), class = "velmora_error_argument")
})

test_that("simulate(given =) keeps the given values and draws the others", {
  set.seed(1)
  fit <- suppressMessages(velmora(iris, n_trees_joint = 30))
  one <- simulate(fit, 50, seed = 2, given = data.frame(Species = "virginica"))
  expect_identical(dim(one), c(50L, 5L))
  expect_true(all(one$Species == "virginica"))
  expect_identical(levels(one$Species), levels(iris$Species))
  # Petal lengths of virginica, not of the other species.
  expect_gt(mean(one$Petal.Length), 4.5)
  rows <- data.frame(Sepal.Length = c(5, 7), Species = c("setosa", "virginica"))
  two <- simulate(fit, 2, seed = 3, given = rows)
  expect_identical(two$Sepal.Length, c(5, 7))
  expect_identical(as.character(two$Species), c("setosa", "virginica"))
  expect_error(simulate(fit, 3, given = rows), class = "velmora_error_argument")
  expect_error(simulate(fit, 2, given = data.frame(nope = 1)),
               class = "velmora_error_argument")
  expect_error(simulate(fit, 2, given = data.frame(Species = "rose")),
               class = "velmora_error_data")
})
