# Atoms off a grid, caps, floors at 0, index codes and whole numbers of few
# values as categories: how velmora_columns() reads each, what draws keep, and what predict() gives at and beyond them.

# Whether the draws `d` sit at `value` as often as the rows `v` do, within
# four standard errors of 4,000 draws.
at_share <- function(d, v, value) {
  share <- mean(v == value)
  abs(mean(d == value) - share) < 4 * sqrt(share * (1 - share) / length(d))
}

reading_cases <- function() {
  set.seed(11)
  n <- 400L
  list(
    atom = list(
      # A 5% atom at 0 in a normal column off any grid.
      x = data.frame(r = sample(c(rnorm(n - 20L, sd = 1.3), rep(0, 20L)))),
      kind = "recorded", atom = 0, lower = -Inf, upper = Inf,
      # Drawn as the value itself, at its share of the rows: the trees
      # alone, with so few of them, gave it a third of that.
      draws = function(d, v) at_share(d, v, 0),
      inside = 0, outside = NULL
    ),
    cap = list(
      # Ages recorded to 0.1 and capped at 100 for "100 or more".
      x = data.frame(age = round(pmin(rnorm(n, 85, 12), 100), 1)),
      kind = "recorded", atom = 100, lower = -Inf, upper = 100,
      draws = function(d, v) max(d) <= 100 && at_share(d, v, 100),
      inside = 100, outside = 103
    ),
    floor = list(
      # Positive amounts within 1% of their range from 0: bounded at 0.
      x = data.frame(amount = rexp(n)),
      kind = "continuous", atom = NULL, lower = 0, upper = Inf,
      draws = function(d, v) min(d) >= 0,
      inside = 0.01, outside = -0.01
    ),
    off_zero = list(
      # Positive amounts a little further from 0: unbounded for the trees,
      # whose lower tail reaches below 0, and truncated at 0.
      x = data.frame(amount = rexp(n) + 0.3),
      kind = "continuous", atom = NULL, lower = -Inf, upper = Inf,
      draws = function(d, v) min(d) >= 0,
      inside = 0.01, outside = -0.01
    ),
    far_from_zero = list(
      # Positive and far from 0: floored all the same, at no cost inside.
      x = data.frame(height = rnorm(n, 170, 8)),
      kind = "continuous", atom = NULL, lower = -Inf, upper = Inf,
      draws = function(d, v) TRUE,
      inside = 100, outside = -1
    ),
    count_from_one = list(
      # Counts from 1 on a grid: the floor is the lower edge of the cell of
      # 0, so 0 keeps a density and nothing below it does.
      x = data.frame(rooms = rpois(n, 1.5) + 1L),
      kind = "count", atom = NULL, lower = -Inf, upper = Inf,
      draws = function(d, v) min(d) >= 0,
      inside = 0L, outside = -1L
    ),
    codes = list(
      # District indices 1 to 4 and 12.
      x = data.frame(district = sample(c(1:4, 12L), n, TRUE)),
      kind = "codes", atom = NULL, lower = 0.5, upper = 5.5,
      draws = function(d, v) is.integer(d) && all(d %in% c(1:4, 12L)) &&
        all(c(1:4, 12L) %in% d),
      inside = 12L, outside = 7L
    ),
    indicator = list(
      # An integer 0/1 column given the kind "categorical" is drawn as
      # integers.
      x = data.frame(smoker = rbinom(n, 1L, 0.3)),
      read = "count", kind = "categorical", atom = NULL, lower = 0.5, upper = 2.5,
      draws = function(d, v) is.integer(d) && all(d %in% 0:1) && all(0:1 %in% d),
      inside = 1L, outside = 2L
    ),
    classes = list(
      # Whole doubles of three values likewise, drawn as doubles.
      x = data.frame(gear = as.double(sample(3:5, n, TRUE, c(0.5, 0.3, 0.2)))),
      read = "recorded", kind = "categorical", atom = NULL, lower = 0.5, upper = 3.5,
      draws = function(d, v) is.double(d) && all(d %in% 3:5) && all(3:5 %in% d),
      inside = 5, outside = 4.5
    ),
    count = list(
      # Consecutive counts are not codes.
      x = data.frame(visits = rpois(n, 3)),
      kind = "count", atom = NULL, lower = -0.5, upper = Inf,
      draws = function(d, v) min(d) >= 0,
      inside = 2L, outside = -1L
    )
  )
}

test_that("atoms, caps, floors and codes show in velmora_columns(), draws and predict()", {
  cases <- reading_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    x <- cbind(case$x, z = rnorm(nrow(case$x)))
    cols <- suppressMessages(velmora_columns(x))
    # A reading the table gives rather than the default one, `read`.
    given <- NULL
    if (!is.null(case$read)) {
      expect_identical(cols$kind[1L], case$read, label = name)
      given <- cols
      given$kind[1L] <- case$kind
      given[1L, c("step", "origin")] <- NA
    } else {
      expect_identical(cols$kind[1L], case$kind, label = name)
    }
    if (is.null(case$atom)) {
      expect_length(cols$atoms[[1L]], 0L)
    } else {
      expect_equal(cols$atoms[[1L]], case$atom, label = name)
    }
    # The table shows bounds before cells widen them, except for codes,
    # whose ranks it shows covered.
    if (is.null(given) && !identical(case$kind, "count")) {
      expect_equal(c(cols$lower[1L], cols$upper[1L]), c(case$lower, case$upper),
                   label = name)
    }
    fit <- suppressMessages(quick_fit(x, columns = given))
    if (!is.null(given)) {
      expect_equal(unname(fit$support[1L, ]), c(case$lower, case$upper), label = name)
    }
    draws <- simulate(fit, 4000, seed = 2)[[1L]]
    expect_true(case$draws(draws, x[[1L]]), label = paste(name, "draws"))
    at <- x[c(1L, 1L), ]
    at[[1L]] <- c(case$inside, if (is.null(case$outside)) case$inside else case$outside)
    ld <- unname(predict(fit, at))
    expect_true(is.finite(ld[1L]) && ld[1L] < 10, label = paste(name, "inside"))
    if (!is.null(case$outside)) {
      expect_identical(ld[2L], -Inf, label = paste(name, "outside"))
    }
  }
})

test_that("an atom off a grid gets a moderate log density, not a spike", {
  set.seed(5)
  x <- data.frame(r = sample(c(rnorm(480, sd = 1.3), rep(0, 20))))
  fit <- suppressMessages(quick_fit(x))
  ld <- predict(fit, data.frame(r = c(0, 1e-9, 0.5)))
  expect_true(all(is.finite(ld)) && all(ld < 5))
  # Inside the atom's interval a value is the atom.
  expect_equal(ld[1L], ld[2L])
})

test_that("a floor at 0 keeps the density whole and holds in draws given other columns", {
  set.seed(13)
  n <- 400L
  # Amounts near 0 in one group and far from it in the other (the smallest
  # more than 1% of the range from 0, so not bounded there).
  group <- factor(sample(c("a", "b"), n, TRUE))
  x <- data.frame(group = group,
                  amount = ifelse(group == "a", 1.5 + rexp(n, 2), rnorm(n, 6, 1)^2),
                  other = rexp(n) + 2)
  fit <- suppressMessages(quick_fit(x["amount"]))
  expect_identical(fit$atom_weights$floors$columns, "amount")
  step <- 0.005
  grid <- seq(-1, 120, by = step)
  ld <- predict(fit, data.frame(amount = grid))
  expect_true(all(ld[grid < 0] == -Inf) && all(is.finite(ld[grid >= 0])))
  # Z renormalises what is left above 0.
  expect_equal(sum(exp(ld)) * step, 1, tolerance = 0.01)

  fit <- suppressMessages(quick_fit(x))
  a <- data.frame(group = factor("a", levels = c("a", "b")))
  # Two columns drawn by resampling, then one along its line.
  draws <- simulate(fit, 3000, seed = 4, given = a)
  expect_true(min(draws$amount) >= 0 && min(draws$other) >= 0)
  draws <- simulate(fit, 3000, seed = 4, given = cbind(a, other = 2.1))
  expect_true(min(draws$amount) >= 0)
  # A row below the floor has no density, given or not.
  expect_identical(unname(predict(fit, data.frame(a, amount = -0.01, other = 3))), -Inf)
})

test_that("ties from rounding are not atoms, and few rows cannot make one", {
  set.seed(6)
  cases <- list(
    rounded_2 = round(rnorm(500), 2),
    rounded_1 = round(rexp(300), 1),
    small = c(rep(0, 4), rnorm(96))
  )
  for (name in names(cases)) {
    cols <- suppressMessages(velmora_columns(data.frame(v = cases[[name]])))
    expect_length(cols$atoms[[1L]], 0L)
  }
})

test_that("codes, caps and floors are edited in the table and given back", {
  set.seed(8)
  x <- data.frame(
    district = sample(c(1:4, 12L), 300, TRUE),
    age = round(pmin(rnorm(300, 85, 12), 100), 1),
    amount = rexp(300)
  )
  cols <- suppressMessages(velmora_columns(x))
  expect_identical(cols$levels[[1L]], c("1", "2", "3", "4", "12"))
  # The district as a count, age and amount without their bounds.
  cols$kind[1L] <- "count"
  cols$step[1L] <- 1
  cols$origin[1L] <- NA
  cols$lower[1L] <- -Inf
  cols$upper[1L] <- Inf
  cols$upper[2L] <- Inf
  cols$lower[2:3] <- -Inf
  fit <- suppressMessages(quick_fit(x, columns = cols))
  expect_identical(fit$columns$district$kind, "discrete")
  expect_null(fit$columns$district$codes)
  expect_true(all(is.infinite(fit$support[c("age", "amount"), 1L])))
  expect_true(is.infinite(fit$support["age", 2L]))
  expect_true(is.finite(predict(fit, transform(x[1, ], district = 7L))))

  # Read back as codes from a count.
  back <- suppressMessages(velmora_columns(x))
  fit <- suppressMessages(quick_fit(x, columns = back))
  expect_identical(fit$columns$district$codes, c(1, 2, 3, 4, 12))
  expect_identical(predict(fit, transform(x[1, ], district = 7L)), -Inf)

  bad <- back
  bad$step[1L] <- 2
  expect_error(velmora(x, columns = bad), class = "velmora_error_argument")
})

test_that("a step given for a column keeps it a count", {
  set.seed(9)
  x <- data.frame(district = sample(c(1:4, 12L), 300, TRUE), z = rnorm(300),
                  class = sample(1:3, 300, TRUE))
  cols <- suppressMessages(velmora_columns(x, step = c(district = 1)))
  expect_identical(cols$kind[c(1L, 3L)], c("count", "count"))
  # A count read as categories when the table says so, and given back.
  cols$kind[3L] <- "categorical"
  cols[3L, c("step", "origin")] <- NA
  fit <- suppressMessages(quick_fit(x, columns = cols))
  expect_identical(fit$columns$class$codes, c(1, 2, 3))
  # The table says why a reading by rule was chosen.
  expect_match(suppressMessages(velmora_columns(x))$note[1L], "far apart")
  expect_identical(predict(fit, transform(x[1, ], class = 4L)), -Inf)
  expect_message(quick_fit(x), "index codes")
})

test_that("atoms given their shares keep the density whole, and draws keep both caps", {
  set.seed(12)
  n <- 600L
  age <- round(pmin(rnorm(n, 85, 12), 100), 1)
  # A second capped column tied to the first: the weights are raked over
  # both together.
  score <- round(pmin(50 + (age - 85) + rnorm(n, 0, 8), 60), 1)
  x <- data.frame(age = age, score = score)
  fit <- suppressMessages(quick_fit(x))
  expect_identical(fit$atom_weights$columns, c("age", "score"))
  draws <- simulate(fit, 4000, seed = 3)
  expect_true(at_share(draws$age, age, 100))
  expect_true(at_share(draws$score, score, 60))
  expect_true(max(draws$age) <= 100 && max(draws$score) <= 60)

  # One column: its density, tilted at the atom and away from it, still
  # integrates to one (a wrong normaliser or sign would show here).
  one <- suppressMessages(quick_fit(x["age"]))
  grid <- seq(0, 101.05, by = 0.01)
  mass <- sum(exp(predict(one, data.frame(age = grid)))) * 0.01
  expect_equal(mass, 1, tolerance = 0.01)
  # The first draws of a larger sample are the smaller sample.
  expect_identical(simulate(one, 300, seed = 4)$age,
                   simulate(one, 5000, seed = 4)$age[1:300])
})

test_that("whole numbers of few values are categories only where held-out rows say so", {
  set.seed(21)
  class_rows <- function(n, shape) {
    g <- sample(1:3, n, TRUE)
    a <- rnorm(n)
    b <- if (shape) c(0.2, 1, 3)[g] * a + rnorm(n, sd = c(0.1, 1, 0.3)[g]) else
      0.5 * a + 0.4 * g + rnorm(n)
    data.frame(g = g, a = a, b = b)
  }
  cases <- list(
    # The measurements change shape from one class to the next: a count
    # cannot carry that, a group of the mixture can.
    shape = list(x = class_rows(600L, TRUE), kind = "categorical", note = "read as categories"),
    # A shift in the mean that grows with the value is what a count reads.
    shift = list(x = class_rows(600L, FALSE), kind = "count", note = "read as a count"),
    # The same change of shape on too few rows per class for groups.
    few_rows = list(x = class_rows(30L, TRUE), kind = "count", note = "read as a count"),
    # An indicator that a measurement decides, with nothing for the groups
    # to gain: read as categories so that the tie keeps the rule.
    threshold = list(
      x = local({
        w <- round(rnorm(200, 3000, 600))
        data.frame(low = as.integer(w < 2500), w = w, z = rnorm(200))
      }),
      kind = "categorical", note = "\"w\" nearly decides"
    ),
    # An indicator beside a factor that splits the rows already, and no link
    # to the measurement: the combinations would only thin the groups.
    independent = list(
      x = data.frame(s = rbinom(300, 1, 0.4), f = factor(sample(letters[1:3], 300, TRUE)),
                     z = rnorm(300)),
      kind = "count", note = "read as a count"
    )
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    cols <- suppressMessages(velmora_columns(case$x))
    expect_identical(cols$kind[1L], case$kind, label = name)
    expect_match(cols$note[1L], case$note, label = name)
  }
  # The table given back reads the data as the fit does on its own.
  x <- cases$shape$x
  fit <- suppressMessages(quick_fit(x))
  back <- suppressMessages(quick_fit(x, columns = velmora_columns(x)))
  expect_identical(fit$columns, back$columns)
  expect_identical(predict(fit, x[1:20, ]), predict(back, x[1:20, ]))
  draws <- simulate(fit, 500, seed = 4)$g
  expect_true(is.integer(draws) && all(draws %in% 1:3))
})
