# Column types, discrete cells and their integration, tested on the module's
# own functions with known densities.

column_info <- velmora:::column_info
encode_columns <- velmora:::encode_columns
decode_columns <- velmora:::decode_columns
spread_columns <- velmora:::spread_columns
cell_support <- velmora:::cell_support
cell_log_mass <- velmora:::cell_log_mass

mixed_frame <- function(n = 12L) {
  data.frame(
    num = seq(0.25, by = 1.5, length.out = n),
    int = rep(c(-2L, 0L, 5L), length.out = n),
    lgl = rep(c(TRUE, FALSE, FALSE), length.out = n),
    fac = factor(rep(c("b", "a", "c"), length.out = n), levels = c("c", "a", "b")),
    ord = factor(rep(c("lo", "hi"), length.out = n), levels = c("lo", "hi"),
                 ordered = TRUE),
    chr = rep(c("x", "y", "z", "y"), length.out = n),
    stringsAsFactors = FALSE
  )
}

test_that("column types and the forms of `discrete` and `step` decide which columns are discrete", {
  x <- mixed_frame()
  x$rec <- rep(c(10, 10.5, 12), length.out = nrow(x))
  cases <- list(
    list(discrete = NULL, step = NULL,
         want = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE)),
    list(discrete = "rec", step = NULL,
         want = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE)),
    list(discrete = 7, step = NULL,
         want = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE)),
    list(discrete = c(TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE), step = NULL,
         want = c(TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE)),
    list(discrete = character(0), step = c(rec = 0.5),
         want = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE))
  )
  for (case in cases) {
    info <- suppressMessages(column_info(x, case$discrete, case$step))
    expect_identical(unname(vapply(info, `[[`, TRUE, "discrete")), case$want)
  }
  info <- suppressMessages(column_info(x, "rec"))
  expect_identical(
    unname(vapply(info, `[[`, "", "type")),
    c("double", "integer", "logical", "factor", "ordered", "character", "double")
  )
  expect_identical(info$fac$levels, c("c", "a", "b"))
  expect_identical(info$chr$levels, c("x", "y", "z"))
  # The step of a recorded column is its smallest gap.
  expect_equal(info$rec$step, 0.5)
  expect_equal(info$int$step, 1)
  # A double column on a grid that is not named discrete is recorded: a
  # continuous variable rounded to its step, not a set of masses.
  expect_identical(info$num$kind, "recorded")
  expect_equal(info$num$step, 1.5)
  expect_identical(info$int$kind, "discrete")
  expect_true(is.na(column_info(x, "rec", recorded = FALSE)$num$step))
})

test_that("bad `discrete` and `step` values are refused by name", {
  x <- mixed_frame()
  cases <- list(
    list(discrete = "nope", step = NULL,
         msg = "`discrete` names column \"nope\", which `x` does not have."),
    list(discrete = c(TRUE, FALSE), step = NULL,
         msg = "`discrete` given as TRUE/FALSE must have one value per column"),
    list(discrete = c(TRUE, TRUE, TRUE, FALSE, TRUE, TRUE), step = NULL,
         msg = "`discrete` cannot be FALSE for column \"fac\": factor columns are always discrete."),
    list(discrete = 9, step = NULL,
         msg = "`discrete` given as column numbers must hold whole numbers from 1 to 6."),
    list(discrete = list("num"), step = NULL,
         msg = "`discrete` must be NULL, column names, column numbers"),
    list(discrete = NULL, step = 1,
         msg = "`step` must be a named vector of positive finite numbers"),
    list(discrete = NULL, step = c(num = -1),
         msg = "`step` must be a named vector of positive finite numbers"),
    list(discrete = NULL, step = c(zz = 1),
         msg = "`step` names column \"zz\", which `x` does not have."),
    list(discrete = NULL, step = c(fac = 1),
         msg = "`step` cannot be given for column \"fac\""),
    # 0.25 + 1.5 k is not a whole number of 2-steps from 0.25.
    list(discrete = NULL, step = c(num = 2),
         msg = "Column \"num\" is discrete with step 2, but its value 1.75 is not a whole number of steps from 0.25.")
  )
  for (case in cases) {
    expect_error(column_info(x, case$discrete, case$step), case$msg, fixed = TRUE)
  }
  y <- data.frame(a = c(0, 1, 1.7, 3))
  expect_error(
    column_info(y, "a"),
    "(the smallest gap between its values), but its value 1 is not", fixed = TRUE
  )
})

test_that("a recorded grid of large values keeps its step despite rounding", {
  # Gaps of 0.1 between values near 1e6 differ in their last bits.
  x <- data.frame(a = 1e6 + c(0, 3, 4, 10, 2000) * 0.1)
  info <- column_info(x, "a")
  expect_equal(info$a$step, 0.1, tolerance = 1e-9)
  expect_equal(info$a$origin, 1e6)
})

test_that("recorded columns are named once with their steps, and named choices are silent", {
  x <- data.frame(
    w = rep(c(50, 60, 70, 80), 10),
    c = exp(seq_len(40) / 7),
    z = rep(1:2, 20)
  )
  msgs <- character(0)
  withCallingHandlers(
    column_info(x),
    message = function(m) {
      msgs <<- c(msgs, conditionMessage(m))
      invokeRestart("muffleMessage")
    }
  )
  expect_length(msgs, 1L)
  expect_match(msgs, "`recorded = c(w = 10)`", fixed = TRUE)
  expect_no_match(msgs, "\"c\"", fixed = TRUE)
  # An integer column is discrete already, and an explicit choice is silent.
  expect_silent(column_info(x, discrete = "w"))
  expect_silent(column_info(x, recorded = FALSE))
  expect_silent(column_info(x, recorded = c(w = 10)))
  expect_silent(column_info(x, recorded = c(w = NA)))
})

test_that("new data are coded by level label, and unseen levels are named", {
  x <- mixed_frame()
  info <- column_info(x)
  new <- data.frame(
    num = c(1, NA), int = c(5L, 0L), lgl = c(FALSE, NA),
    # Levels in another order than in the fit: codes follow the labels.
    fac = factor(c("a", "b"), levels = c("b", "a")),
    ord = c("hi", NA), chr = factor(c("z", "x")),
    stringsAsFactors = FALSE
  )
  m <- encode_columns(new, info, "newdata")
  expect_identical(colnames(m), names(info))
  expect_identical(unname(m[, "fac"]), c(2, 3))
  expect_identical(unname(m[, "ord"]), c(2, NA))
  expect_identical(unname(m[, "chr"]), c(3, 1))
  expect_identical(unname(m[, "lgl"]), c(0, NA))

  cases <- list(
    list(col = "fac", value = factor(c("a", "q", "q")),
         msg = "`newdata` column \"fac\" has level \"q\" that the fit never saw."),
    list(col = "chr", value = c("w", "x", "v"),
         msg = "`newdata` column \"chr\" has levels \"w\", \"v\" that the fit never saw."),
    list(col = "fac", value = c(1, 2, 3),
         msg = "`newdata` column \"fac\" must hold the factor levels of the fit, not numeric values."),
    list(col = "num", value = c("1", "2", "3"),
         msg = "`newdata` column \"num\" must be numeric, not character.")
  )
  for (case in cases) {
    bad <- x[1:3, ]
    bad[[case$col]] <- case$value
    expect_error(encode_columns(bad, info, "newdata"), case$msg, fixed = TRUE)
  }
})

test_that("spread values stay in their cells and decode to the data, classes kept", {
  x <- mixed_frame(30L)
  x$rec <- rep(c(1e6, 1e6 + 0.1, 1e6 + 0.4), 10)
  info <- column_info(x, "rec", recorded = FALSE)
  m <- encode_columns(x, info, "x")
  set.seed(5)
  s <- spread_columns(m, info)
  # n * (discrete columns) uniform draws, column by column.
  set.seed(5)
  u <- matrix(runif(30 * 6), 30)
  expect_identical(runif(1), {
    set.seed(5)
    spread_columns(m, info)
    runif(1)
  })
  expect_equal(s[, "int"], m[, "int"] + u[, 1] - 0.5)
  expect_equal(s[, "rec"], m[, "rec"] + 0.1 * (u[, 6] - 0.5))
  expect_identical(s[, "num"], m[, "num"])

  back <- decode_columns(s, info, data_frame = TRUE)
  expect_identical(back[names(x) != "rec"], x[names(x) != "rec"])
  expect_equal(back$rec, x$rec)

  # A matrix model returns a matrix whose storage follows the columns.
  ints <- matrix(c(1L, 4L, 2L, 2L), 2, dimnames = list(NULL, c("a", "b")))
  info_i <- column_info(ints)
  out <- decode_columns(spread_columns(encode_columns(ints, info_i, "x"), info_i),
                        info_i, data_frame = FALSE)
  expect_identical(out, ints)
})

test_that("decoding clamps draws to the values a column can take", {
  x <- data.frame(
    l = c(TRUE, FALSE), f = factor(c("u", "v")), i = c(1L, 2L),
    o = factor(c("p", "q"), ordered = TRUE)
  )
  info <- column_info(x)
  # Draws at and just beyond the outer cell edges.
  m <- rbind(c(-0.5, 0.5, -1e12, 0.5), c(1.5, 2.5, 1e12, 2.5))
  out <- decode_columns(m, info, data_frame = TRUE)
  expect_identical(out$l, c(FALSE, TRUE))
  expect_identical(out$f, factor(c("u", "v")))
  expect_identical(out$i, c(-.Machine$integer.max, .Machine$integer.max))
  expect_identical(out$o, x$o)
})

test_that("the support of a discrete column ends at cell edges", {
  x <- data.frame(
    i = c(0L, 3L), r = c(0.5, 1.0), f = factor(c("a", "b", "a", "c"))[1:2],
    l = c(TRUE, FALSE), y = c(1, 2)
  )
  info <- column_info(x, c("r"), recorded = FALSE)
  support <- rbind(
    i = c(-0.2, Inf), r = c(0.3, 1.9), f = c(NA, NA), l = c(0, 1),
    y = c(-Inf, 4)
  )
  want <- rbind(
    i = c(-0.5, Inf), r = c(0.25, 1.75), f = c(0.5, 3.5), l = c(-0.5, 1.5),
    y = c(-Inf, 4)
  )
  expect_equal(cell_support(support, info), want)
})

test_that("cell masses integrate a known density over the cells", {
  # A normal density in data units: the mass of a value of step h is the
  # normal probability of its cell.
  normal <- function(p) rowSums(dnorm(p, mean = 1, sd = 2, log = TRUE))
  x <- data.frame(k = c(0L, 1L), r = c(0, 0.5))
  info <- column_info(x, "r")
  pts <- cbind(k = c(-3, 0, 1, 4.4, 9), r = c(0.5, 1, 1.49, -2, 3))
  got <- cell_log_mass(pts, info, normal)
  cell <- function(v, h) pnorm(v + h / 2, 1, 2) - pnorm(v - h / 2, 1, 2)
  # 4.4 counts as 4, 1.49 as 1.5.
  want <- log(cell(c(-3, 0, 1, 4, 9), 1) * cell(c(0.5, 1, 1.5, -2, 3), 0.5))
  expect_equal(got, want, tolerance = 1e-3)

  # Mixed with a continuous column: the continuous density is kept as is.
  info2 <- column_info(data.frame(k = 1L, y = 0.5))
  got2 <- cell_log_mass(cbind(k = c(0, 2), y = c(0.3, -1)), info2, normal)
  want2 <- log(cell(c(0, 2), 1)) + dnorm(c(0.3, -1), 1, 2, log = TRUE)
  expect_equal(got2, want2, tolerance = 1e-3)
})

test_that("cell masses of missing, infinite and huge values", {
  normal <- function(p) rowSums(dnorm(p, sd = 1e300, log = TRUE))
  info <- column_info(data.frame(k = 1L, y = 0.5))
  pts <- cbind(k = c(NA, 1, Inf, -Inf, 1e300, 1), y = c(0, NA, 0, 0, 0, 1e300))
  got <- cell_log_mass(pts, info, normal)
  expect_identical(got[1:4], c(NA, NA, -Inf, -Inf))
  expect_true(all(is.finite(got[5:6])))
  expect_equal(got[5], dnorm(1e300, sd = 1e300, log = TRUE) + dnorm(0, sd = 1e300, log = TRUE))
})

test_that("repeated discrete rows are evaluated once, with the same masses", {
  calls <- 0L
  dens <- function(p) {
    calls <<- calls + nrow(p)
    -abs(p[, 1] - 2) - abs(p[, 2])
  }
  info <- column_info(data.frame(a = 1L, b = factor("u", levels = c("u", "v"))))
  pts <- cbind(a = c(1, 2, 1, 2, 3), b = c(1, 2, 1, 2, 1))
  seen <- cell_log_mass(pts, info, dens)
  expect_identical(calls, 3L * nrow(velmora:::cell_rule(2L)))
  one_by_one <- vapply(seq_len(nrow(pts)), function(i) {
    cell_log_mass(pts[i, , drop = FALSE], info, dens)
  }, numeric(1))
  expect_identical(seen, one_by_one)
})

test_that("the integration rule averages over the whole cell and uses no random numbers", {
  set.seed(3)
  before <- .Random.seed
  for (k in c(1L, 2L, 3L, 9L, 12L)) {
    rule <- velmora:::cell_rule(k)
    expect_identical(ncol(rule), k)
    expect_true(all(rule > 0 & rule < 1))
    # Every coordinate on its own is a midpoint rule.
    for (j in seq_len(k)) {
      values <- sort(unique(rule[, j]))
      m <- length(values)
      expect_equal(values, (seq_len(m) - 0.5) / m)
      expect_true(all(table(rule[, j]) == nrow(rule) / m))
    }
    # Distinct columns are not copies of each other.
    if (k > 1L) {
      expect_lt(max(abs(cor(rule))[upper.tri(diag(k))]), 0.5)
    }
  }
  expect_identical(.Random.seed, before)
})

test_that("a recorded value gets the mean density over its cell or atom, not a mass", {
  normal <- function(p) rowSums(dnorm(p, mean = 1, sd = 2, log = TRUE))
  mean_over <- function(v, h) {
    ifelse(h == 0, dnorm(v, 1, 2), (pnorm(v + h / 2, 1, 2) - pnorm(v - h / 2, 1, 2)) / h)
  }
  base <- velmora:::column_info(data.frame(g = c(0, 0.5), a = c(1.1, 2.3)), recorded = FALSE)
  info <- base
  # g: a grid of step 0.5 with an atom at 2 spread over 1.5; a: off any grid,
  # an atom at 3 of width 0.4.
  info$g[c("kind", "step", "origin")] <- list("recorded", 0.5, 0)
  info$g$atoms <- list(value = 2, width = 1.5)
  info$a[c("kind", "step", "origin")] <- list("recorded", NA_real_, NA_real_)
  info$a$atoms <- list(value = 3, width = 0.4)
  cases <- data.frame(
    g = c(0.1, 1.6, 2.7, -3.24),
    a = c(0.7, 3.15, 2.5, 2.81),
    g_centre = c(0, 2, 2, -3.0), g_width = c(0.5, 1.5, 1.5, 0.5),
    a_centre = c(0.7, 3, 2.5, 3), a_width = c(0, 0.4, 0, 0.4)
  )
  pts <- cbind(g = cases$g, a = cases$a)
  want <- log(mean_over(cases$g_centre, cases$g_width) *
                mean_over(cases$a_centre, cases$a_width))
  expect_equal(cell_log_mass(pts, info, normal, rule = velmora:::cell_rule(2L, 1024L)),
               want, tolerance = 1e-3)
  expect_equal(velmora:::cell_log_mass_adaptive(pts, info, normal), want,
               tolerance = 1e-3)
})
