# Fits of large tables on a training subsample, made small here: the first
# subsample and the held-out rows are set to a few hundred rows for the
# duration of `code`.
with_growth <- function(code, first = 100L, held = 100L, tolerance = NULL,
                        keep_z = NULL) {
  ns <- asNamespace("velmora")
  names <- c("growth_first_rows", "growth_held_rows", "growth_tolerance",
             "growth_keep_z")
  old <- mget(names, envir = ns)
  on.exit(for (name in names) utils::assignInNamespace(name, old[[name]], ns))
  utils::assignInNamespace("growth_first_rows", first, ns)
  utils::assignInNamespace("growth_held_rows", held, ns)
  if (!is.null(tolerance)) utils::assignInNamespace("growth_tolerance", tolerance, ns)
  if (!is.null(keep_z)) utils::assignInNamespace("growth_keep_z", keep_z, ns)
  code
}

growth_table <- function(n, seed = 1) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * 2), ncol = 2)
  x[, 2] <- x[, 2] + x[, 1]^2
  colnames(x) <- c("a", "b")
  x
}

fit_seeded <- function(x, ...) {
  set.seed(7)
  velmora(x, base = "none", n_trees_marginal = 10, n_trees_joint = 20, ...)
}

test_that("a table too small to grow is fitted on all rows, as without max_rows", {
  # 250 rows hold out 62 and leave 188, less than twice the first 100.
  x <- growth_table(250)
  with_growth({
    plain <- fit_seeded(x)
    cases <- list(all = Inf, more = 251, equal = 250)
    for (name in names(cases)) {
      fit <- fit_seeded(x, max_rows = cases[[name]])
      fit$call <- plain$call
      expect_identical(fit, plain, info = name)
    }
  })
  expect_false("subsample" %in% names(plain))
  expect_identical(summary(plain)$rows_used, 250)
  expect_identical(nrow(plain$components[[1L]]$residuals), 250L)
})

test_that("max_rows fits that many rows, reproducibly, and says so", {
  x <- growth_table(600)
  fit <- fit_seeded(x, max_rows = 150)
  expect_identical(fit_seeded(x, max_rows = 150), fit)
  expect_identical(fit$n_obs, 600L)
  expect_identical(nrow(fit$components[[1L]]$residuals), 150L)
  expect_identical(summary(fit)$rows_used, 150)
  expect_false(fit$subsample$grown)
  # The held-out rows are the rest, at most growth_held_rows of them.
  expect_identical(fit$subsample$n_held_out, 450)
  expect_output(print(fit), "Rows: trees fitted to 150 of the 600 rows")
  expect_output(print(summary(fit)), "Training rows: trees fitted to 150 of the 600 rows")
  # Other rows are drawn under another seed.
  set.seed(8)
  other <- velmora(x, base = "none", n_trees_marginal = 10, n_trees_joint = 20,
                   max_rows = 150)
  expect_false(identical(other$components[[1L]]$members, fit$components[[1L]]$members))
})

test_that("the subsample grows while the held-out rows gain, and keeps the largest unless it lost", {
  x <- growth_table(1000)
  # 1,000 rows hold out 100 and leave 900: sizes 100, 200, 400, then 900
  # (800 would be less than half again below 900).
  cases <- list(
    stop_at_once = list(tolerance = Inf, keep_z = 2, tried = 2L, kept = 2L),
    never_stop = list(tolerance = -Inf, keep_z = 1e9, tried = 4L, kept = 4L),
    smaller_wins = list(tolerance = -Inf, keep_z = -1e9, tried = 2L, kept = 1L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- with_growth(fit_seeded(x), tolerance = case$tolerance, keep_z = case$keep_z)
    record <- fit$subsample
    expect_identical(record$sizes, c(100, 200, 400, 900)[seq_len(case$tried)], info = name)
    expect_identical(record$rows, record$sizes[case$kept], info = name)
    expect_true(record$grown)
    expect_identical(record$n_held_out, 100)
    expect_identical(nrow(fit$components[[1L]]$residuals), as.integer(record$rows), info = name)
    expect_identical(summary(fit)$rows_used, record$rows, info = name)
  }
  # Reproducible under set.seed(), and kept through a model file.
  fit <- with_growth(fit_seeded(x), tolerance = -Inf)
  expect_identical(with_growth(fit_seeded(x), tolerance = -Inf), fit)
  path <- tempfile(fileext = ".json")
  on.exit(unlink(path))
  velmora_save(fit, path)
  expect_identical(velmora_load(path)$subsample, fit$subsample)
})

test_that("a grown fit of mixed columns predicts like any model", {
  set.seed(3)
  x <- data.frame(
    g = factor(sample(c("p", "q"), 900, replace = TRUE)),
    n = stats::rpois(900, 4),
    y = stats::rnorm(900)
  )
  fit <- with_growth(fit_seeded(x))
  expect_true(fit$subsample$grown)
  p <- predict(fit, x[1:20, ])
  expect_true(all(is.finite(p)))
  expect_false(is.null(fit$cell_rule))
})

test_that("max_rows is refused by name when it is not NULL, Inf or enough rows", {
  bad <- list(zero = 0, negative = -5, fraction = 150.5, missing = NA_real_,
              text = "all", two = c(100, 200), minus_inf = -Inf, one = 1)
  x <- growth_table(300)
  for (name in names(bad)) {
    expect_error(velmora(x, max_rows = bad[[name]]), "`max_rows` must be",
                 class = "velmora_error_argument", info = name)
  }
})

test_that("the gate refuses a damaged record of the subsample", {
  x <- growth_table(600)
  fit <- fit_seeded(x, max_rows = 150)
  damage <- list(
    rows_not_tried = function(r) { r$rows <- 151; r },
    sizes_too_many = function(r) { r$sizes <- 601; r$rows <- 601; r },
    scores_short = function(r) { r$held_out <- numeric(); r },
    grown_missing = function(r) { r$grown <- NULL; r }
  )
  for (name in names(damage)) {
    bad <- fit
    bad$subsample <- damage[[name]](fit$subsample)
    expect_error(predict(bad, x[1:2, ]), "`subsample` must",
                 class = "velmora_error_model", info = name)
  }
})
