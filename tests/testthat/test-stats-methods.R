# The generics of package stats on a fitted model, the formula interface,
# and results in the form of the data they came from.

# A table of every kind of column the fit reads, with a constant column
# among them: the training rows are kept coded and without it, and must
# score as the table itself does.
coded_frame <- function(n = 150L, seed = 4L) {
  set.seed(seed)
  g <- sample(c("red", "green", "blue"), n, replace = TRUE)
  data.frame(
    size = stats::rnorm(n, ifelse(g == "red", 2, -2)),
    g = factor(g),
    same = 7,
    count = stats::rpois(n, 3),
    flag = stats::runif(n) < 0.3,
    day = as.Date("2020-01-01") + sample(0:20, n, replace = TRUE),
    price = round(stats::rnorm(n, 50, 7), 1)
  )
}

small_fit <- function(x, ..., seed = 1L) {
  set.seed(seed)
  suppressMessages(velmora(x, n_trees_marginal = 5L, n_trees_joint = 20L,
                           base = "none", ...))
}

# The model without its training rows, as velmora_load() reads it from a
# file saved without them.
without_rows <- function(fit) {
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  velmora_save(fit, path)
  velmora_load(path)
}

test_that("each generic gives its documented class or a classed refusal", {
  d <- two_clusters(120L)
  fit <- velmora(d, n_trees_marginal = 5L, n_trees_joint = 20L, base = "none")
  cases <- list(
    list(call = quote(update(fit, base = "whiten")), class = "velmora"),
    list(call = quote(logLik(fit)), class = "logLik"),
    list(call = quote(logLik(fit, newdata = d[1:10, ])), class = "logLik"),
    list(call = quote(nobs(fit)), class = "integer"),
    list(call = quote(format(fit)), class = "character"),
    list(call = quote(getCall(fit)), class = "call"),
    list(call = quote(predict(fit)), class = "numeric"),
    list(call = quote(residuals(fit, newdata = d[1:10, ])), class = "matrix"),
    list(call = quote(velmora(~ ., data = d, n_trees_joint = 5L)),
         class = "velmora"),
    list(call = quote(velmora(~ b + a, data = d, n_trees_joint = 5L)),
         class = "velmora"),
    list(call = quote(AIC(fit)), error = "velmora_error_no_meaning"),
    list(call = quote(BIC(fit)), error = "velmora_error_no_meaning"),
    list(call = quote(coef(fit)), error = "velmora_error_no_meaning"),
    list(call = quote(fitted(fit)), error = "velmora_error_no_meaning"),
    list(call = quote(deviance(fit)), error = "velmora_error_no_meaning")
  )
  for (case in cases) {
    what <- deparse(case$call)
    if (is.null(case$error)) {
      value <- suppressMessages(eval(case$call))
      expect_true(inherits(value, case$class), info = what)
    } else {
      err <- expect_error(eval(case$call), class = case$error, info = what)
      expect_s3_class(err, "velmora_error_argument")
      # Each says what to use instead.
      expect_match(conditionMessage(err), "logLik|predict|summary", info = what)
    }
  }
})

test_that("the training rows score as the data do, without newdata", {
  d <- coded_frame()
  fit <- small_fit(d)
  values <- predict(fit, d)
  expect_identical(predict(fit), values)
  expect_identical(predict(fit, type = "density"), exp(values))
  ll <- logLik(fit)
  expect_identical(as.numeric(ll), sum(values))
  expect_identical(attr(ll, "nobs"), nrow(d))
  expect_identical(attr(ll, "df"), NA_real_)
  expect_identical(nobs(fit), nrow(d))
  held <- logLik(fit, newdata = d[1:20, ])
  expect_identical(as.numeric(held), sum(values[1:20]))
  expect_identical(attr(held, "nobs"), 20L)

  # A model that kept every row in its plot subsample (fitted before the
  # training rows were kept) scores them from there; one that did not
  # cannot.
  old <- fit
  old$training_rows <- NULL
  expect_identical(predict(old), values)
  old$sample <- old$sample[1:10, , drop = FALSE]
  expect_error(predict(old), "`newdata`", class = "velmora_error_argument")
  damaged <- fit
  damaged$training_rows <- damaged$training_rows[, -1L]
  expect_error(logLik(damaged), "training_rows", class = "velmora_error_model")
})

test_that("a model read without its rows needs newdata, and says so", {
  d <- two_clusters(120L)
  fit <- small_fit(d)
  back <- without_rows(fit)
  expect_null(back$training_rows)
  expect_error(predict(back), "pass the rows as `newdata`",
               class = "velmora_error_argument")
  expect_error(logLik(back), "logLik() without `newdata`", fixed = TRUE,
               class = "velmora_error_argument")
  expect_identical(logLik(back, newdata = d), logLik(fit))
  expect_identical(nobs(back), nobs(fit))
  expect_identical(residuals(back, newdata = d[1:5, ]),
                   residuals(fit, newdata = d[1:5, ]))
})

test_that("format() is one line with size, base and trees", {
  d <- two_clusters(120L)
  one <- small_fit(d)
  trees <- length(one$components[[1L]]$members[[1L]]$trees)
  expect_identical(
    format(one),
    sprintf("<velmora: 2 variables, 120 rows, base none, %d trees>", trees)
  )
  two <- small_fit(d, n_models = 2L)
  expect_match(format(two), ", base none, \\d+ trees in 2 fits>$")
  blend <- one
  w <- small_fit(d, seed = 2L)
  blend$components <- c(one$components, w$components)
  blend$components[[1L]]$weight <- 0.75
  blend$components[[2L]]$weight <- 0.25
  expect_match(format(blend), "base blend of none \\(0\\.75\\) and none \\(0\\.25\\)")
  expect_length(format(blend), 1L)
})

test_that("update() refits the call in the caller's frame, as stats does", {
  d <- two_clusters(120L)
  set.seed(5)
  fit <- velmora(d, n_trees_marginal = 5L, n_trees_joint = 20L, base = "none")
  set.seed(6)
  changed <- update(fit, base = "whiten", n_trees_joint = NULL)
  set.seed(6)
  direct <- velmora(d, n_trees_marginal = 5L, base = "whiten")
  expect_identical(predict(changed, d), predict(direct, d))
  expect_identical(changed$call, direct$call)
  # The data are found under their name where update() is called.
  local({
    d <- two_clusters(60L, seed = 9L)
    expect_identical(update(fit)$n_obs, 60L)
  })
  expect_identical(
    update(fit, base = "mixture", evaluate = FALSE),
    quote(velmora(x = d, base = "mixture", n_trees_marginal = 5L,
                  n_trees_joint = 20L))
  )

  # With a formula, `formula.` edits it, `.` included.
  set.seed(5)
  by_formula <- velmora(~ ., data = d, n_trees_marginal = 5L,
                        n_trees_joint = 20L)
  expect_identical(update(by_formula, ~ . - b)$var_names, "a")
  expect_error(update(fit, ~ a), "`formula.`", class = "velmora_error_argument")
})

test_that("update() runs no stored code but a call to velmora()", {
  fit <- small_fit(two_clusters(60L))
  ran <- new.env()
  trap <- function(call) {
    bad <- fit
    bad$call <- call
    bad
  }
  cases <- list(
    list(call = "velmora(x = assign(\"hit\", 1, envir = ran))", msg = "`assign()`"),
    list(call = "system(\"true\")", msg = "calls to velmora() only"),
    list(call = "velmora(x = base::eval(1))", msg = "`eval()`"),
    list(call = "velmora(x = ..., base = \"none\")", msg = "saved without its data"),
    list(call = "velmora(x = d[1:3, ", msg = "does not parse")
  )
  for (case in cases) {
    expect_error(update(trap(case$call)), case$msg, fixed = TRUE,
                 class = "velmora_error_argument", info = case$call)
  }
  expect_false(exists("hit", envir = ran))
  # What the caller gives is the caller's to run.
  expect_identical(
    update(trap(cases[[1L]]$call), evaluate = FALSE),
    str2lang(cases[[1L]]$call)
  )
})

test_that("a one-sided formula picks columns of data, and nothing else", {
  d <- two_clusters(120L)
  d$c <- stats::rnorm(nrow(d))
  set.seed(3)
  a <- velmora(~ b + a, data = d, n_trees_marginal = 5L, n_trees_joint = 20L,
               base = "none")
  set.seed(3)
  b <- velmora(d[c("b", "a")], n_trees_marginal = 5L, n_trees_joint = 20L,
               base = "none")
  expect_identical(a$var_names, c("b", "a"))
  expect_identical(predict(a, d), predict(b, d))
  expect_identical(small_fit(~ . - c, data = d)$var_names, c("a", "b"))
  expect_identical(
    small_fit(~ ., data = as.matrix(d))$data_class, c("matrix", "array")
  )
  cases <- list(
    list(args = list(a ~ b, data = d), msg = "one-sided formula"),
    list(args = list(~ log(a), data = d), msg = "`log(a)` is not a column name"),
    list(args = list(~ a:b, data = d), msg = "`a:b` is not a column name"),
    list(args = list(~ a + z, data = d), msg = "column \"z\" that `data` lacks"),
    list(args = list(~ . - a - b - c, data = d), msg = "names no column"),
    list(args = list(~ a), msg = "`data` is required"),
    list(args = list(~ a, data = list(a = 1:3)), msg = "`data` must be a data frame"),
    list(args = list(d, data = d), msg = "`data` goes with a formula")
  )
  for (case in cases) {
    expect_error(do.call(velmora, case$args), case$msg, fixed = TRUE,
                 class = "velmora_error_argument", info = case$msg)
  }
})

test_that("predict() names values by row names that say more than 1..n", {
  d <- two_clusters(120L)
  fit <- small_fit(d)
  rows <- d[c(5, 40, 90), ]
  expect_named(predict(fit, rows), c("5", "40", "90"))
  expect_null(names(predict(fit, d)))
  expect_null(names(predict(fit, d[1:10, ])))
  m <- as.matrix(rows)
  expect_named(predict(fit, m), c("5", "40", "90"))
  rownames(m) <- c("x", "y", "z")
  expect_named(predict(fit, m, type = "density"), c("x", "y", "z"))
  expect_null(names(predict(fit, unname(m))))
  # The values themselves do not change with the names.
  expect_identical(unname(predict(fit, rows)), predict(fit, unname(m)))
  one <- small_fit(d$a)
  expect_named(predict(one, c(p = 0, q = 5)), c("p", "q"))
})

test_that("simulate() returns the form of the fitted data", {
  d <- two_clusters(120L)
  cases <- list(
    list(x = d$a, check = function(s) {
      is.double(s) && is.null(dim(s)) && length(s) == 7L
    }),
    list(x = as.integer(round(d$b)), check = function(s) {
      is.integer(s) && is.null(dim(s))
    }),
    list(x = unname(as.matrix(d)), check = function(s) {
      is.matrix(s) && is.null(colnames(s))
    }),
    list(x = cbind(unname(as.matrix(d)), 3), check = function(s) {
      is.matrix(s) && is.null(colnames(s)) && all(s[, 3L] == 3)
    }),
    list(x = as.matrix(d), check = function(s) {
      is.matrix(s) && identical(colnames(s), c("a", "b"))
    }),
    list(x = d, check = function(s) identical(class(s), "data.frame"))
  )
  for (i in seq_along(cases)) {
    draws <- small_fit(cases[[i]]$x)
    s <- simulate(draws, 7, seed = 1)
    expect_true(cases[[i]]$check(s), info = i)
    expect_identical(attr(s, "seed")[1], 1, info = i)
  }
})

# Each table package is optional: its case runs where it is installed.
for (pkg in c("tibble", "data.table")) {
  test_that(paste("a", pkg, "gives a", pkg), {
    skip_if_not_installed(pkg)
    d <- two_clusters(120L)
    data <- if (pkg == "tibble") tibble::as_tibble(d) else data.table::as.data.table(d)
    want <- if (pkg == "tibble") "tbl_df" else "data.table"
    draws <- simulate(small_fit(data), 5, seed = 2)
    expect_s3_class(draws, want)
    plain <- simulate(small_fit(d), 5, seed = 2)
    expect_identical(as.data.frame(draws), as.data.frame(plain))
    expect_s3_class(simulate(small_fit(~ a, data = data), 5), want)
  })
}

test_that("a missing table package gives a data frame, said once", {
  skip_if(requireNamespace("data.table", quietly = TRUE),
          "data.table is installed")
  fit <- small_fit(two_clusters(60L))
  fit$data_class <- c("data.table", "data.frame")
  notes <- velmora:::output_notes
  rm(list = ls(notes), envir = notes)
  expect_message(draws <- simulate(fit, 5), class = "velmora_message_output")
  expect_identical(class(draws), "data.frame")
  expect_silent(simulate(fit, 5))
})
