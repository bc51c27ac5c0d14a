# Fitting tables with missing values.

test_that("velmora() fits a table with holes and says how in summary()", {
  set.seed(1)
  fit <- suppressMessages(velmora(airquality, n_trees_joint = 30))
  m <- fit$missing
  # Rows with holes count once a round has filled them; with no round
  # chosen the fit is the first of the chain, to the complete rows.
  expect_identical(fit$n_obs, if (m$rounds > 0L) nrow(airquality) else
    sum(stats::complete.cases(airquality)))
  expect_identical(m$method, "data augmentation")
  expect_identical(m$cells[["Ozone"]], sum(is.na(airquality$Ozone)))
  expect_identical(sum(m$cells), sum(is.na(airquality)))
  expect_output(print(summary(fit)), "Missing values: 44 cells \\(Ozone 37, Solar.R 7\\)")
  # It scores and fills rows with holes.
  expect_true(all(is.finite(predict(fit, airquality[1:10, ]))))
  filled <- impute(fit, airquality[1:10, ], m = 2, seed = 1)
  expect_false(anyNA(filled[[2]]))
  expect_true(is.integer(filled[[1]]$Ozone))
})

test_that("the first fill keeps the links of numbers and of a category decided by one", {
  set.seed(4)
  x <- iris[1:80, ]
  holed <- x
  for (j in seq_along(holed)) is.na(holed[[j]]) <- runif(nrow(x)) < 0.4
  holed <- holed[rowSums(!is.na(holed)) > 0, ]
  truth <- x[rownames(holed), ]
  miss <- is.na(holed)
  set.seed(5)
  filled <- velmora:::holes_chained_start(velmora:::holes_hot_deck(holed, miss), holed, miss)
  expect_false(anyNA(filled))
  expect_identical(levels(filled$Species), levels(iris$Species))
  expect_identical(as.matrix(filled[1:4])[!miss[, 1:4]], as.matrix(holed[1:4])[!miss[, 1:4]])
  expect_identical(filled$Species[!miss[, 5]], holed$Species[!miss[, 5]])
  both <- is.na(holed$Petal.Length) & !is.na(holed$Petal.Width)
  expect_gt(cor(filled$Petal.Length[both], filled$Petal.Width[both]), 0.8)
  # Filled from its column's values alone, about half of these would be wrong.
  decided <- miss[, "Species"] & !miss[, "Petal.Length"]
  expect_gt(mean(filled$Species[decided] == truth$Species[decided]), 0.85)
  # Filled on the grid of 0.1 the measurements were recorded to, so that
  # the fit reads them as the complete table's fit does.
  drawn <- as.matrix(filled[1:4])[miss[, 1:4]]
  expect_true(all(abs(drawn * 10 - round(drawn * 10)) < 1e-8))
  fit <- suppressMessages(velmora(holed, n_trees_joint = 20))
  expect_identical(fit$missing$start, "conditional fill of all rows")
  read <- vapply(fit$columns[1:4], function(col) col$kind, "")
  expect_identical(unname(read), rep("recorded", 4L))
  expect_equal(unname(vapply(fit$columns[1:4], function(col) col$step, 0)), rep(0.1, 4L))
})

test_that("imputed categories follow the measurement that decides them", {
  # A category set by a threshold on a measurement, a fifth of each column
  # missing: the fit's draws of the category must agree with the measurement
  # where it is observed.
  set.seed(11)
  n <- 120
  z <- rnorm(n)
  x <- data.frame(z = z, w = z + rnorm(n, sd = 0.5),
                  g = factor(ifelse(z > 0, "high", "low"), levels = c("low", "high")))
  holed <- x
  for (j in seq_along(holed)) is.na(holed[[j]]) <- runif(n) < 0.2
  holed <- holed[rowSums(!is.na(holed)) > 0, ]
  rows <- which(is.na(holed$g) & !is.na(holed$z) & abs(holed$z) > 0.3)
  expect_gt(length(rows), 5L)
  fit <- suppressMessages(velmora(holed, n_trees_joint = 20))
  filled <- impute(fit, holed, m = 5, seed = 1)
  agree <- vapply(filled, function(d) {
    mean(d$g[rows] == ifelse(holed$z[rows] > 0, "high", "low"))
  }, numeric(1))
  expect_gt(mean(agree), 0.85)
  expect_identical(levels(filled[[1]]$g), c("low", "high"))
})

test_that("na_action = \"omit\" fits the complete rows; empty rows are dropped with a note", {
  set.seed(1)
  omit <- suppressMessages(velmora(airquality, n_trees_joint = 30, na_action = "omit"))
  expect_identical(omit$n_obs, sum(complete.cases(airquality)))
  expect_identical(omit$missing$method, "omit")
  expect_output(print(summary(omit)), "rows with holes left out")
  x <- airquality[1:60, ]
  x[5, ] <- NA
  others_quiet <- function(m) {
    if (!inherits(m, "velmora_message_rows_dropped")) invokeRestart("muffleMessage")
  }
  expect_message(
    withCallingHandlers(velmora(x, n_trees_joint = 20), message = others_quiet),
    "1 row of `x` with no observed value was dropped",
    class = "velmora_message_rows_dropped"
  )
  expect_error(velmora(airquality, na_action = "drop"), class = "velmora_error_argument")
  bad <- faithful
  bad$waiting[3] <- Inf
  expect_error(velmora(bad), "infinite", class = "velmora_error_data")
})

test_that("a fit with holes scores held-out rows about as well as one on the complete rows", {
  gen <- function(n) {
    a <- rnorm(n)
    data.frame(a = a, b = a^2 / 2 + rnorm(n, 0, 0.5), c = sin(2 * a) + rnorm(n, 0, 0.4))
  }
  set.seed(21)
  x <- gen(300)
  test <- gen(2000)
  holed <- x
  for (j in seq_along(holed)) is.na(holed[[j]]) <- runif(nrow(x)) < 0.2
  set.seed(2)
  with_holes <- mean(predict(suppressMessages(velmora(holed, n_trees_joint = 60)), test))
  set.seed(2)
  complete <- mean(predict(velmora(holed, n_trees_joint = 60, na_action = "omit"), test))
  # The rows with holes add what they know: no worse than dropping them,
  # within a margin for the noise of one fit.
  expect_gt(with_holes, complete - 0.05)
})

test_that("the rounds of augmentation are chosen on held-out cells when enough rows have holes", {
  holed_iris <- function(share, seed) {
    set.seed(seed)
    x <- iris
    for (j in 1:4) is.na(x[[j]]) <- runif(nrow(x)) < share
    x[rowSums(!is.na(x)) > 0, ]
  }
  cases <- list(
    list(name = "many rows with holes", x = holed_iris(0.3, 7), chosen = "held-out cells"),
    list(name = "few rows with holes", x = holed_iris(0.02, 8), chosen = "default")
  )
  for (case in cases) {
    set.seed(3)
    fit <- suppressMessages(velmora(case$x, n_trees_joint = 20))
    m <- fit$missing
    expect_identical(m$rounds_chosen, case$chosen, label = case$name)
    if (case$chosen == "default") {
      expect_identical(m$rounds, 2L, label = case$name)
      expect_null(m$held_out, label = case$name)
      next
    }
    h <- m$held_out
    expect_identical(h$rounds, 0:2, label = case$name)
    expect_true(all(is.finite(h$log_density)), label = case$name)
    # One cell of each row with holes that keeps another observed one.
    eligible <- sum(!complete.cases(case$x) & rowSums(!is.na(case$x)) >= 2)
    expect_gte(h$rows, 20L)
    expect_lte(h$rows, eligible)
    expect_identical(m$rounds, h$rounds[which.max(h$log_density)], label = case$name)
    expect_output(print(summary(fit)),
                  paste0("round", if (m$rounds != 1L) "s", " of draws .*chosen on ", h$rows,
                         " held-out cells"))
  }
})
