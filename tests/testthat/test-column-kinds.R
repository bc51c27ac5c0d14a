# How columns are read: velmora_columns(), the table of kinds, and a table
# given back to velmora().

column_kind_of <- velmora:::column_kind_of
encode_column <- velmora:::encode_column
decode_column <- velmora:::decode_column
column_info <- velmora:::column_info

small_fit <- function(x, ...) {
  suppressMessages(velmora(x, base = "none", n_trees_marginal = 5L,
                           n_trees_joint = 10L, ...))
}

# One row per kind: a small column (paired with a continuous one), the kind
# and step velmora_columns() gives it, and the class simulate() returns.
kind_cases <- list(
  list(v = round(seq(0, 10, length.out = 40), 1), kind = "recorded", step = 0.1,
       class = "numeric"),
  list(v = rep(c(1L, 2L, 4L, 7L), 10), kind = "count", step = 1, class = "integer"),
  list(v = factor(rep(c("a", "b", "c", "b"), 10)), kind = "categorical", step = 1,
       class = "factor"),
  list(v = rep(c("u", "v"), 20), kind = "categorical", step = 1, class = "character"),
  list(v = rep(c(TRUE, FALSE, FALSE, TRUE), 10), kind = "logical", step = 1,
       class = "logical"),
  list(v = as.Date("2020-01-01") + c(0:19 * 3, 0:19 * 3), kind = "recorded", step = 1,
       class = "Date"),
  list(v = as.POSIXct("2020-01-01", tz = "UTC") + sqrt(1:40) * 1e4, kind = "time",
       step = NA, class = "POSIXct"),
  list(v = as.difftime(sqrt(1:40), units = "hours"), kind = "difftime", step = NA,
       class = "difftime"),
  list(v = rep(3.5, 40), kind = "constant", step = NA, class = "numeric"),
  list(v = sqrt(1:40), kind = "continuous", step = NA, class = "numeric")
)

test_that("each kind is read, drawn back in its class, and encodes and decodes", {
  for (case in kind_cases) {
    x <- data.frame(v = case$v, w = cos(1:40) * 3)
    cols <- velmora_columns(x)
    expect_identical(cols$kind[1], case$kind, info = case$kind)
    expect_identical(cols$step[1], as.double(case$step), info = case$kind)
    expect_identical(cols$type[1], case$class, info = case$kind)
    fit <- small_fit(x)
    draws <- simulate(fit, 20, seed = 1)
    expect_identical(class(draws$v)[1], case$class, info = case$kind)
    # Encoding then decoding the data gives it back.
    col <- suppressMessages(column_info(x))$v
    code <- encode_column(x$v, col, "v", "x")
    expect_equal(decode_column(code, col), x$v, info = case$kind)
  }
})

test_that("a date read continuously comes back as a Date", {
  x <- data.frame(d = as.Date("2020-01-01") + 0:39, y = sqrt(1:40))
  cols <- velmora_columns(x, recorded = c(d = NA))
  expect_identical(cols$kind[1], "date")
  col <- column_info(x, recorded = c(d = NA))$d
  expect_identical(column_kind_of(col)$name, "date")
  expect_s3_class(decode_column(c(1.2, 3), col), "Date")
})

mixed_table <- function(n = 120) {
  set.seed(3)
  data.frame(
    cnt = rpois(n, 4),
    flag = runif(n) < 0.4,
    f = factor(sample(c("a", "b", "c"), n, TRUE)),
    t = as.POSIXct("2024-01-01", tz = "UTC") + runif(n, 0, 86400),
    dt = as.difftime(round(rexp(n), 1), units = "hours"),
    k = 2L,
    y = round(rnorm(n), 1),
    z = c(rep(0, 25), rexp(n - 25))
  )
}

test_that("the table of velmora_columns() gives back the model of the arguments", {
  x <- mixed_table()
  aq <- airquality[complete.cases(airquality), ]
  aq$Date <- as.Date(paste(1973, aq$Month, aq$Day, sep = "-"))
  cases <- list(
    list(x = x),
    list(x = x, discrete = "y", recorded = c(z = NA)),
    list(x = aq, support = cbind(rep(0, 7), rep(Inf, 7)))
  )
  for (case in cases) {
    set.seed(9)
    a <- do.call(small_fit, case)
    table <- do.call(velmora_columns, case)
    set.seed(9)
    b <- small_fit(case$x, columns = table)
    expect_identical(b$columns, a$columns)
    expect_identical(b$support, a$support)
    expect_identical(predict(b, case$x[1:30, ]), predict(a, case$x[1:30, ]))
    expect_identical(simulate(b, 50, seed = 2), simulate(a, 50, seed = 2))
  }
})

test_that("velmora_columns() draws no random number", {
  x <- mixed_table()
  set.seed(1)
  before <- .Random.seed
  velmora_columns(x)
  expect_identical(.Random.seed, before)
})

test_that("an edited table takes effect", {
  x <- mixed_table()
  table <- velmora_columns(x)
  table$step[table$name == "y"] <- 0.5
  table$origin[table$name == "y"] <- NA
  expect_error(small_fit(x, columns = table), "\"y\" is recorded with step 0.5")
  table$step[table$name == "y"] <- 0.05
  table$kind[table$name == "cnt"] <- "continuous"
  table$step[table$name == "cnt"] <- NA
  table$origin[table$name == "cnt"] <- NA
  table$atoms[table$name == "z"] <- list(numeric())
  table$atom_width[table$name == "z"] <- list(numeric())
  table$kind[table$name == "z"] <- "continuous"
  fit <- small_fit(x, columns = table)
  expect_identical(fit$columns$y$step, 0.05)
  expect_identical(fit$columns$cnt$kind, "continuous")
  expect_identical(fit$columns$z$kind, "continuous")
  draws <- simulate(fit, 200, seed = 1)
  expect_type(draws$cnt, "double")
  expect_gt(length(unique(draws$cnt)), 150)
  # An atom added by hand gets the width a fit would give it.
  table <- velmora_columns(x)
  table$kind[table$name == "t"] <- "recorded"
  table$atoms[table$name == "t"] <- list(as.double(x$t[1]))
  fit <- small_fit(x, columns = table)
  expect_length(fit$columns$t$atoms$width, 1L)
  expect_gt(fit$columns$t$atoms$width, 0)
})

test_that("refused tables name the column and the fault", {
  x <- mixed_table(60)
  table <- velmora_columns(x)
  edit <- function(name, field, value) {
    t <- table
    t[[field]][t$name == name] <- value
    t
  }
  cases <- list(
    list(t = edit("f", "kind", "continuous"), msg = "\"f\" the kind \"continuous\""),
    list(t = edit("y", "kind", "smooth"), msg = "\"y\" the kind \"smooth\""),
    list(t = edit("y", "kind", "constant"), msg = "\"y\""),
    list(t = edit("k", "kind", "count"), msg = "\"k\""),
    list(t = edit("flag", "step", 2), msg = "\"flag\""),
    list(t = edit("dt", "kind", "categorical"), msg = "\"dt\""),
    list(t = table[c(2, 1, 3:8), ], msg = "row 1 names \"flag\""),
    list(t = table[1:7, ], msg = "\"z\" of `x` has no row"),
    list(t = unclass(table), msg = "data frame")
  )
  for (case in cases) {
    expect_error(small_fit(x, columns = case$t), case$msg, fixed = TRUE,
                 class = "velmora_error_argument")
  }
  expect_error(small_fit(x, columns = table, discrete = "y"),
               "without `discrete`", class = "velmora_error_argument")
})
