# Columns as people have them, through velmora(), predict() and simulate():
# recorded numbers, atoms, constant columns, dates and times, NA levels.

quick_fit <- function(x, ...) {
  velmora(x, base = "none", n_trees_marginal = 20L, n_trees_joint = 20L, ...)
}

messages_of <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, message = function(m) {
    msgs <<- c(msgs, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  list(value = value, messages = msgs)
}

test_that("degenerate columns give a message naming the column or a sound model", {
  set.seed(1)
  n <- 120L
  a <- rnorm(n)
  b <- rexp(n)
  cases <- list(
    list(name = "constant column",
         x = data.frame(a = a, b = b, k = 3.7), column = "k"),
    list(name = "recorded column with one value",
         x = data.frame(a = a, b = b, r = 2), column = "r"),
    list(name = "constant factor",
         x = data.frame(a = a, f = factor("u", levels = c("u", "v"))), column = "f"),
    list(name = "all missing", x = data.frame(a = a, z = NA_real_), column = "z",
         error = "only missing values"),
    list(name = "all constant", x = data.frame(k = rep(1, n), j = 2),
         column = "j", error = "Every column of `x` holds a single value")
  )
  for (case in cases) {
    if (!is.null(case$error)) {
      expect_error(quick_fit(case$x), case$error, fixed = TRUE,
                   class = "velmora_error_data")
      expect_error(quick_fit(case$x), paste0("\"", case$column, "\""),
                   fixed = TRUE)
      next
    }
    fit <- messages_of(quick_fit(case$x, recorded = FALSE))
    expect_true(any(grepl(paste0("Column \"", case$column, "\" (.*) holds a ",
                                 "single value"), fit$messages)),
                info = case$name)
    fit <- fit$value
    expect_output(print(fit), paste0("Constant: ", case$column, " = "))
    value <- case$x[[case$column]][1L]
    at <- case$x[1:3, , drop = FALSE]
    off <- at
    off[[case$column]] <- if (is.factor(value)) factor("v", levels(value)) else value + 1
    # The other columns' density at the value, zero elsewhere: a 0.2.0 fit
    # gave log densities near 2,000 at the value.
    got <- predict(fit, at)
    expect_true(all(is.finite(got) & got < 5), info = case$name)
    expect_identical(predict(fit, off), rep(-Inf, 3L), info = case$name)
    draws <- simulate(fit, 50, seed = 3)
    expect_identical(names(draws), names(case$x), info = case$name)
    expect_identical(draws[[case$column]], rep(value, 50), info = case$name)
  }
})

test_that("a matrix with a constant column is matched by position", {
  set.seed(9)
  x <- cbind(rnorm(100), 5, rexp(100))
  fit <- suppressMessages(quick_fit(x, recorded = FALSE))
  pts <- rbind(c(0, 5, 1), c(0, 4, 1))
  got <- predict(fit, pts)
  expect_true(is.finite(got[1L]))
  expect_identical(got[2L], -Inf)
  expect_error(predict(fit, pts[, -2L]), "must have 3 columns", fixed = TRUE)
  draws <- simulate(fit, 10, seed = 1)
  expect_identical(dim(draws), c(10L, 3L))
  expect_identical(unname(draws[, 2L]), rep(5, 10))
})

test_that("a factor with an NA level fits, predicts and simulates that level", {
  set.seed(2)
  x <- data.frame(
    y = rnorm(200),
    f = addNA(factor(sample(c("a", "b", NA), 200, TRUE, prob = c(0.5, 0.2, 0.3))))
  )
  fit <- quick_fit(x)
  expect_output(print(fit), "Trees")
  new <- data.frame(y = 0, f = factor(c("a", NA), levels = levels(x$f), exclude = NULL))
  got <- predict(fit, new)
  expect_true(all(is.finite(got)))
  draws <- simulate(fit, 2000, seed = 4)
  expect_identical(levels(draws$f), levels(x$f))
  # The NA level is a level: its draws hold a code, whose label is NA.
  expect_equal(mean(is.na(as.character(draws$f))), 0.3, tolerance = 0.15)
  fit2 <- readRDS({
    path <- tempfile(fileext = ".rds")
    saveRDS(fit, path)
    path
  })
  expect_identical(predict(fit2, new), got)
})

# Normal values rounded to one decimal and to whole units: continuous
# variables recorded on grids.
tied_frame <- function(n) {
  data.frame(u = round(rnorm(n, 0, 1), 1), w = round(rnorm(n, 10, 3)))
}

test_that("recorded columns lose their spikes, and draws come back on the grid", {
  set.seed(3)
  x <- tied_frame(400L)
  held <- tied_frame(200L)
  fit <- suppressMessages(quick_fit(x))
  kinds <- vapply(fit$columns, function(col) col$kind, "")
  expect_identical(unname(kinds), c("recorded", "recorded"))
  steps <- vapply(fit$columns, function(col) col$step, 1)
  expect_equal(unname(steps), c(0.1, 1))
  expect_output(print(fit), "Recorded: u (step 0.1), w (step 1)", fixed = TRUE)
  # Held-out log densities stay near those of the normals (at most about
  # -3.3 at the centre); treated as exact values they pile up on the grid.
  ld <- predict(fit, held)
  expect_lt(max(ld), -1)
  set.seed(3)
  spiky <- quick_fit(tied_frame(400L), recorded = FALSE)
  expect_gt(max(predict(spiky, held)), max(ld) + 3)
  # predict() is the mean density over the point's cell: any point of the
  # cell gives the value of its grid value.
  moved <- held
  moved$u <- moved$u + 0.04
  moved$w <- moved$w - 0.45
  expect_equal(predict(fit, moved), ld)
  draws <- simulate(fit, 300, seed = 1)
  expect_equal(draws$u, round(draws$u, 1), tolerance = 1e-12)
  expect_identical(draws$w, round(draws$w))
})

test_that("an indicator column draws only its two values", {
  set.seed(4)
  # A recorded 0/1 double and a discrete 0/1 integer.
  x <- data.frame(flag = rbinom(300, 1, 0.3) + 0, count = rbinom(300, 1, 0.6))
  x$y <- rnorm(300, x$flag)
  fit <- suppressMessages(quick_fit(x))
  expect_identical(fit$columns$flag$kind, "recorded")
  draws <- simulate(fit, 4000, seed = 2)
  expect_setequal(unique(draws$flag), c(0, 1))
  expect_setequal(unique(draws$count), 0:1)
  # Within the sampling noise of 300 rows, which the held-out rule cannot
  # see through.
  expect_lt(abs(mean(draws$flag) - mean(x$flag)), 0.08)
  expect_identical(predict(fit, data.frame(flag = c(2, -1, 0), count = c(0L, 0L, 3L), y = 0)),
                   c(-Inf, -Inf, -Inf))
  expect_true(all(is.finite(predict(fit, x[1:5, ]))))
})

test_that("a column starting at 0 is floored at the cell of 0 by default", {
  set.seed(7)
  n <- 400L
  x <- data.frame(
    count = rpois(n, 0.8),                        # discrete, step 1
    stored = rpois(n, 1.5) + 0,                   # recorded, step 1
    halves = rpois(n, 2) / 2,                     # recorded, step 0.5
    zeros = rexp(n) * (runif(n) > 0.7),           # an atom at 0, no grid
    from_one = rpois(n, 1) + 1L,
    below = rpois(n, 1) - 1L,
    flag = rbinom(n, 1, 0.4),
    measured = c(0, rexp(n - 1L))                 # continuous: 0 has no cell
  )
  fit <- suppressMessages(quick_fit(x))
  zero_width <- with(fit$columns$zeros$atoms, width[value == 0])
  expect_length(zero_width, 1L)
  cases <- list(
    count = c(-0.5, Inf),
    stored = c(-0.5, Inf),
    halves = c(-0.25, Inf),
    zeros = c(-zero_width / 2, Inf),
    from_one = c(-Inf, Inf),
    below = c(-Inf, Inf),
    flag = c(-0.5, 1.5),
    measured = c(-Inf, Inf)
  )
  for (v in names(cases)) {
    expect_equal(unname(fit$support[v, ]), cases[[v]], info = v)
  }
  draws <- simulate(fit, 3000, seed = 3)
  for (v in c("count", "stored", "halves", "zeros")) {
    expect_gte(min(draws[[v]]), 0)
  }
  # Below the floor a point lies outside the support, as beyond any bound.
  low <- x[c(1, 1), ]
  low$count <- c(0L, -1L)
  got <- unname(predict(fit, low))
  expect_true(is.finite(got[1]))
  expect_identical(got[2], -Inf)

  # A given support is used as it is.
  open <- cbind(rep(-Inf, ncol(x)), rep(Inf, ncol(x)))
  rownames(open) <- names(x)
  given <- suppressMessages(quick_fit(x, support = open))
  expect_true(all(is.infinite(given$support)))
})

test_that("atoms come back at their share without a spike", {
  set.seed(4)
  n <- 1000L
  z <- rexp(n, 0.5) * (runif(n) > 0.7)           # a zero in 70% of rows
  cap <- pmin(rnorm(n, 50, 10), 60)              # a cap near 16% of rows
  cap[sample(n, 40)] <- 60
  x <- data.frame(z = z, cap = cap)
  share <- c(z = mean(z == 0), cap = mean(cap == 60))
  fit <- suppressMessages(quick_fit(x))
  draws <- simulate(fit, 4000, seed = 5)
  expect_equal(mean(draws$z == 0), share[["z"]], tolerance = 0.08)
  expect_equal(mean(draws$cap == 60), share[["cap"]], tolerance = 0.15)
  # The density at an atom is the mean over its interval, in the column's
  # units: no spike.
  at <- data.frame(z = c(0, 0), cap = c(45, 60))
  expect_true(all(predict(fit, at) < 2))
})

test_that("turning recorded columns off is the fit of before, column by column too", {
  set.seed(5)
  x <- tied_frame(200L)
  fits <- lapply(list(FALSE, c(u = NA, w = NA)), function(r) {
    set.seed(6)
    expect_silent(fit <- quick_fit(x, recorded = r))
    fit
  })
  expect_identical(fits[[1]]$components[[1L]]$members, fits[[2]]$components[[1L]]$members)
  expect_identical(fits[[1]]$columns$u$kind, "continuous")
  # A column named in `discrete` holds masses, not a rounded variable.
  disc <- suppressMessages(quick_fit(x, discrete = "w"))
  expect_identical(disc$columns$w$kind, "discrete")
})

test_that("the message's `recorded = c(...)` pasted back into the call works", {
  set.seed(7)
  x <- data.frame(
    half = round(rnorm(150) * 2) / 2,
    `odd name` = round(rexp(150), 2),
    check.names = FALSE
  )
  first <- messages_of(quick_fit(x))
  hint <- regmatches(first$messages,
                     regexpr("recorded = c\\(.*?\\)(?=`)", first$messages, perl = TRUE))
  expect_length(hint, 1L)
  call <- str2lang(paste0("quick_fit(x, ", hint, ")"))
  second <- messages_of(eval(call))
  expect_length(second$messages, 0L)
  steps <- function(fit) vapply(fit$value$columns, function(col) col$step, 1)
  expect_equal(steps(second), steps(first))
  expect_equal(unname(steps(first)), c(0.5, 0.01))
})

test_that("dates and times round-trip with their time zone and units", {
  set.seed(8)
  n <- 300L
  x <- data.frame(
    day = as.Date("2021-06-01") + sample(0:90, n, TRUE),
    at = as.POSIXct("2022-01-10 09:00:00", tz = "America/New_York") +
      rnorm(n, 0, 5000),
    took = as.difftime(rgamma(n, 4, 0.2), units = "mins")
  )
  fit <- suppressMessages(quick_fit(x))
  expect_identical(fit$columns$day$kind, "recorded")
  expect_identical(fit$columns$day$step, 1)
  draws <- simulate(fit, 100, seed = 9)
  expect_s3_class(draws$day, "Date")
  expect_identical(unclass(draws$day), round(unclass(draws$day)))
  expect_s3_class(draws$at, "POSIXct")
  expect_identical(attr(draws$at, "tzone"), "America/New_York")
  expect_s3_class(draws$took, "difftime")
  expect_identical(units(draws$took), "mins")
  ld <- predict(fit, draws)
  expect_true(all(is.finite(ld)))
  # Plain numbers are taken in the column's units; a difftime in other units
  # and a time in another zone are the same points.
  plain <- data.frame(day = as.numeric(draws$day), at = as.numeric(draws$at),
                      took = as.numeric(draws$took))
  expect_identical(predict(fit, plain), ld)
  other <- draws
  units(other$took) <- "secs"
  attr(other$at, "tzone") <- "UTC"
  expect_equal(predict(fit, other), ld)
})

test_that("simulate() names its limit on the number of draws", {
  fit <- quick_fit(faithful, recorded = FALSE)
  expect_error(simulate(fit, 1e10), "at most 2,147,483,647", fixed = TRUE,
               class = "velmora_error_argument")
  expect_error(simulate(fit, -1), "whole number >= 0", fixed = TRUE)
})
