# A category that a measurement decides is drawn given that measurement,
# so that draws keep the rule; one the measurements do not decide is left
# to the table and the mixture.

tie_cases <- function() {
  set.seed(5)
  n <- 150L
  x <- rnorm(n, 10, 2)
  weight <- round(rnorm(n, 3000, 600))
  list(
    threshold = list(
      # A logical that is a threshold of a continuous measurement.
      x = data.frame(x = x, flag = x > 11, y = 0.5 * x + rnorm(n), z = rexp(n)),
      column = "flag", given = "x",
      rule = function(d) d$flag == (d$x > 11), broken = 0.02
    ),
    count = list(
      # A logical that is a threshold of a whole-number measurement, the
      # form of low birth weight.
      x = data.frame(weight = weight, low = weight < 2500, age = rpois(n, 25)),
      column = "low", given = "weight",
      rule = function(d) d$low == (d$weight < 2500), broken = 0.02
    ),
    bands = list(
      # A factor of three bands of one measurement.
      x = data.frame(x = x, band = cut(x, c(-Inf, 9, 11.5, Inf), c("a", "b", "c")),
                     y = rnorm(n)),
      column = "band", given = "x",
      rule = function(d) {
        as.integer(d$band) == findInterval(d$x, c(9, 11.5)) + 1L
      },
      broken = 0.03
    ),
    unrelated = list(
      # A coin: no measurement decides it, and no part is made.
      x = data.frame(x = x, coin = runif(n) < 0.5, y = rnorm(n)),
      column = NULL, rule = function(d) TRUE, broken = 1
    ),
    copied = list(
      # Two copies of a threshold: drawn apart from the measurement, each
      # would break the rule between them; the table keeps them together.
      x = data.frame(x = x, flag = x > 11, again = x > 11),
      column = NULL, rule = function(d) d$flag == d$again, broken = 0.01
    )
  )
}

test_that("a category decided by a measurement keeps the rule in draws", {
  cases <- tie_cases()
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(1)
    fit <- suppressMessages(velmora(case$x))
    types <- vapply(fit$components[[1L]]$base, function(part) part$type, "")
    ties <- fit$components[[1L]]$base[types == "tie"]
    draws <- simulate(fit, 4000L, seed = 2)
    expect_lt(mean(!case$rule(draws)), case$broken, label = name)
    if (is.null(case$column)) {
      expect_length(ties, 0L)
      next
    }
    expect_length(ties, 1L)
    expect_identical(types[[1L]], "tie", info = name)
    expect_identical(fit$var_names[ties[[1L]]$columns], case$column, info = name)
    expect_identical(fit$var_names[ties[[1L]]$given], case$given, info = name)
    # Rows that break the rule keep a finite density, far below the rows'.
    rows <- case$x[1:10, ]
    broken <- rows
    v <- broken[[case$column]]
    broken[[case$column]] <- if (is.logical(v)) {
      !v
    } else {
      factor(levels(v)[as.integer(v) %% nlevels(v) + 1L], levels(v))
    }
    gap <- predict(fit, rows) - predict(fit, broken)
    expect_true(all(is.finite(gap)), info = name)
    expect_gt(stats::median(gap), 3, label = name)
  }
})

test_that("the tie's map is a bijection whose slope is the category's probability", {
  set.seed(3)
  x <- rnorm(200)
  codes <- ifelse(x > 0.3, 2, 1) + (runif(200) < 0.05) * ifelse(x > 0.3, -1, 1)
  # One in twenty rows on the wrong side: too loose a tie for a fit to keep,
  # so the part is built from its pieces.
  expect_identical(velmora:::tie_scored(x, codes, 2L)$gain, -Inf)
  cuts <- sort(velmora:::tie_grow(x, codes, 2L)[1:2])
  part <- list(type = "tie", columns = 2L, given = 1L, n_levels = 2L, first = 1,
               cuts = cuts, probs = velmora:::tie_probs(x, codes, 2L, cuts, 1))
  expect_true(any(abs(part$cuts - 0.3) < 0.2))
  # Values spread inside their cells, as the fit sees them.
  data <- cbind(x, codes + runif(200, -0.5, 0.5))
  there <- velmora:::tie_forward(data, part)
  expect_true(all(there$z[, 2L] >= 0 & there$z[, 2L] <= 1))
  expect_equal(velmora:::tie_inverse(there$z, part), data, tolerance = 1e-12)
  bin <- findInterval(x, part$cuts)
  expect_equal(there$log_det, log(part$probs[bin * 2L + codes]))
  expect_true(all(abs(colSums(matrix(part$probs, 2L)) - 1) < 1e-12))
  # A code beyond the levels has no density.
  data[1L, 2L] <- 3
  expect_identical(velmora:::tie_forward(data, part)$log_det[1L], -Inf)
})

test_that("a tie part survives a model file, and a damaged one is refused by name", {
  cases <- tie_cases()
  set.seed(1)
  fit <- suppressMessages(velmora(cases$threshold$x, base = "none"))
  expect_identical(fit$components[[1L]]$base[[1L]]$type, "tie")
  file <- tempfile(fileext = ".json")
  on.exit(unlink(file), add = TRUE)
  velmora_save(fit, file)
  rows <- cases$threshold$x[1:5, ]
  expect_identical(predict(velmora_load(file), rows), predict(fit, rows))
  damage <- list(
    probs = function(p) { p$probs[1L] <- p$probs[1L] + 0.5; p },
    cuts = function(p) { p$cuts <- rev(c(p$cuts, max(p$cuts) + 1)); p },
    given = function(p) { p$given <- p$columns; p }
  )
  for (field in names(damage)) {
    bad <- fit
    bad$components[[1L]]$base[[1L]] <- damage[[field]](bad$components[[1L]]$base[[1L]])
    expect_error(predict(bad, cases$threshold$x[1:2, ]), field,
                 class = "velmora_error_model", info = field)
  }
})

test_that("on many rows the cut is placed on all of them", {
  set.seed(8)
  n <- 20000L
  x <- rnorm(n, 10, 2)
  d <- data.frame(x = x, flag = x > 11, y = rnorm(n))
  columns <- velmora:::column_info(d, NULL, NULL, TRUE)
  parts <- velmora:::fit_tie_parts(velmora:::encode_columns(d, columns, "x"), columns)
  expect_length(parts, 1L)
  # The rows the choice is made on leave a gap of about 0.005 at 11; all
  # rows, one of about 0.0005.
  expect_lt(abs(parts[[1L]]$cuts - 11), 0.002)
  expect_lt(max(parts[[1L]]$probs[c(2L, 3L)]), 1e-4)
})
