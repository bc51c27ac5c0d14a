# Data on a lower-dimensional set, tiny samples and singular covariances:
# every input the R layer accepts gives a sound model or a classed error in
# words, never a message from inside the engine.

test_that("tiny samples give a sound model or an error naming the minimum, for every base", {
  d <- 3L
  grid <- expand.grid(
    n = seq_len(d + 1L), base = c("auto", "none", "whiten", "mixture"),
    n_models = 1:2, stringsAsFactors = FALSE
  )
  for (i in seq_len(nrow(grid))) {
    case <- grid[i, ]
    info <- paste0("n = ", case$n, ", base = ", case$base, ", n_models = ", case$n_models)
    set.seed(case$n)
    x <- matrix(stats::rnorm(case$n * d), case$n, d, dimnames = list(NULL, c("p", "q", "r")))
    fit_it <- function() velmora(x, base = case$base, n_models = case$n_models)
    if (case$n == 1L) {
      expect_error(fit_it(), "velmora needs at least 2 rows", class = "velmora_error_data", info = info)
      next
    }
    flat <- case$n <= d
    if (flat && case$base %in% c("whiten", "mixture")) {
      err <- expect_error(
        suppressWarnings(fit_it()), "correlation matrix is singular",
        class = "velmora_error_data", info = info
      )
      expect_match(conditionMessage(err), "\"p\", \"q\", \"r\"", fixed = TRUE, info = info)
      next
    }
    if (flat) {
      expect_warning(fit <- fit_it(), "lie on a lower-dimensional set", class = "velmora_warning", info = info)
    } else {
      expect_no_warning(fit <- fit_it())
    }
    expected_base <- if (case$base == "auto") "none" else case$base
    expect_identical(velmora:::base_label(fit$components[[1L]]$base), expected_base, info = info)
    if (case$base == "auto") {
      expect_match(fit$base_choice$reason, "fewer than 50 rows|collinear or constant", info = info)
    }
    expect_true(all(is.finite(predict(fit, x))), info = info)
    expect_true(all(is.finite(as.matrix(simulate(fit, 5L, seed = 1L)))), info = info)
  }
})

test_that("the smallest number of rows follows train_fraction", {
  cases <- data.frame(
    train_fraction = c(0.9, 0.5, 0.3, 0.1, 1),
    need = c(2L, 2L, 4L, 10L, 1L)
  )
  for (i in seq_len(nrow(cases))) {
    tf <- cases$train_fraction[i]
    need <- cases$need[i]
    x <- cbind(a = seq_len(need) + 0.5, b = seq_len(need)^2)
    if (need > 1L) {
      expect_error(
        velmora(x[-1L, , drop = FALSE], base = "none", train_fraction = tf),
        paste0("velmora needs at least ", need, " row"),
        class = "velmora_error_data", info = tf
      )
    }
    fit <- suppressWarnings(velmora(x, base = "none", train_fraction = tf))
    expect_true(all(is.finite(predict(fit, x))), info = tf)
  }
})

test_that("collinear columns are named in a warning and keep any linear base out", {
  set.seed(11)
  n <- 200L
  a <- stats::rnorm(n)
  e <- stats::rnorm(n)
  f <- stats::rnorm(n)
  cases <- list(
    list(name = "multiple", x = data.frame(a = a, e = stats::rexp(n), b = 2 * a),
         cols = "\"a\", \"b\""),
    list(name = "shifted copy", x = data.frame(a = a, e = e, s = a - 3),
         cols = "\"a\", \"s\""),
    list(name = "four on a plane", x = data.frame(a = a, e = e, f = f, g = a + e - f),
         cols = "\"a\", \"e\", \"f\", \"g\"")
  )
  for (case in cases) {
    set.seed(1)
    w <- expect_warning(fit <- velmora(case$x), class = "velmora_warning")
    expect_match(conditionMessage(w), paste0(case$cols, " of `x` are collinear"),
                 fixed = TRUE, info = case$name)
    expect_identical(fit$components[[1L]]$base, list(), info = case$name)
    expect_match(fit$base_choice$reason, "collinear or constant columns", info = case$name)
    expect_output(print(summary(fit)), "no choice made: collinear or constant columns", info = case$name)
    for (base in c("whiten", "mixture")) {
      err <- expect_error(suppressWarnings(velmora(case$x, base = base)),
                          class = "velmora_error_data", info = case$name)
      expect_match(conditionMessage(err), case$cols, fixed = TRUE, info = case$name)
    }
  }
  # Independent columns say nothing, and a discrete column that repeats a
  # continuous one is not a continuous collinearity.
  set.seed(2)
  ok <- data.frame(a = a, b = stats::rnorm(n), k = as.integer(round(a)))
  expect_no_warning(velmora(ok, base = "none", n_trees_joint = 5L))
})

test_that("near-singular spreads are refused by the condition rule, not just exact ones", {
  set.seed(12)
  a <- stats::rnorm(300L)
  # Correlation 1 - 1e-10: its smallest eigenvalue is 1e-10 of the largest.
  x <- cbind(a = a, b = a + 1e-5 * stats::rnorm(300L))
  expect_identical(velmora:::collinear_columns(x, 1:2), 1:2)
  expect_error(suppressWarnings(velmora(x, base = "whiten")), "singular", class = "velmora_error_data")
  # A strong but sound correlation is left to the bases.
  y <- cbind(a = a, b = a + 1e-2 * stats::rnorm(300L))
  expect_identical(velmora:::collinear_columns(y, 1:2), integer())
})

test_that("the collinearity check on spaced rows gives the answer of all rows", {
  set.seed(31)
  n <- 2000L
  base <- cbind(stats::rnorm(n), stats::rexp(n), round(stats::runif(n) * 100, 1))
  spaced <- unique(round(seq(1, n, length.out = 200L)))
  off <- setdiff(seq_len(n), spaced)[1L]
  with_col <- function(x, j, v) {
    x[, j] <- v
    x
  }
  cases <- list(
    list(name = "full rank", x = base),
    list(name = "exactly collinear", x = cbind(base, base[, 1] + 2 * base[, 2])),
    list(name = "collinear but for one unread row",
         x = cbind(base, with_col(base, 1, replace(base[, 1], off, 50))[, 1])),
    list(name = "constant but for one unread row",
         x = with_col(base, 3, replace(rep(7, n), off, 8))),
    list(name = "constant", x = with_col(base, 3, 7)),
    list(name = "an unread row far out",
         x = with_col(base, 2, replace(base[, 2], off, 1e6)))
  )
  # Read with a sample of `rows` spaced rows.
  with_sample <- function(rows, f, x) {
    ns <- asNamespace("velmora")
    old <- get("collinear_sample_rows", ns)
    on.exit(utils::assignInNamespace("collinear_sample_rows", old, ns))
    utils::assignInNamespace("collinear_sample_rows", rows, ns)
    f(x, seq_len(ncol(x)))
  }
  for (case in cases) {
    for (f in list(singular_columns, collinear_columns)) {
      expect_identical(with_sample(200L, f, case$x), with_sample(n, f, case$x),
                       info = case$name)
    }
  }
  # The cases reach both answers, and the shortcut.
  expect_identical(with_sample(n, singular_columns, cases[[2]]$x), c(1L, 2L, 4L))
  expect_identical(with_sample(n, singular_columns, cases[[5]]$x), 3L)
  expect_true(with_sample(200L, full_rank_from_sample, cases[[1]]$x))
})
