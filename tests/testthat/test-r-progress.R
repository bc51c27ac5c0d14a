# What a fit reports while it runs: one progress bar for the call, whose
# updates name the fits they belong to, and verbose lines per stage.

# Of one call of `fit_call`, under a void handler that collects every
# update: the labels of the updates that start a fit (`starts`) and of
# those that end one (`done`), the bars opened (`bars`, their steps), the
# sum of the amounts (`total`) and the whole model.
fit_with_progress <- function(fit_call) {
  done <- character()
  starts <- character()
  bars <- numeric()
  total <- 0
  fit <- progressr::with_progress(
    withCallingHandlers(fit_call(), progression = function(cond) {
      if (identical(cond$type, "initiate")) bars <<- c(bars, cond$steps)
      if (identical(cond$type, "update")) {
        total <<- total + cond$amount
        if (identical(cond$amount, 0)) {
          starts <<- c(starts, cond$message)
        } else if (length(cond$message) && cond$message %in% starts) {
          done <<- c(done, cond$message)
        }
      }
    }),
    handlers = progressr::handler_void()
  )
  list(fit = fit, done = done, starts = starts, bars = bars, total = total)
}

# The labels a fit must report, in order: the held-out fits of the base
# choice, fold by fold, then the final fit or its members.
expected_labels <- function(fit, started) {
  choice <- character()
  if (!is.null(fit$base_choice)) {
    bases <- names(fit$base_choice$held_out)
    # Every fold scores a fifth of the rows of these small data sets.
    folds <- round(fit$base_choice$n_scored / (fit$n_obs * 0.2))
    # A base that falls behind is not fitted to the later folds, so the
    # labels are every base of the first fold, then those still in the race
    # for each fold in turn, in the order of the bases.
    choice <- grep("^base choice", started, value = TRUE)
    parts <- regmatches(choice, regexec(
      "^base choice, fold ([0-9]+) of ([0-9]+), base ([a-z]+)$", choice
    ))
    fold <- as.integer(vapply(parts, `[`, "", 2L))
    base <- vapply(parts, `[`, "", 4L)
    expect_identical(as.integer(vapply(parts, `[`, "", 3L)), rep(as.integer(folds), length(choice)))
    expect_identical(unique(fold), seq_len(folds))
    in_race <- bases
    for (f in seq_len(folds)) {
      now <- base[fold == f]
      expect_identical(now, intersect(in_race, now))
      if (f == 1L) expect_identical(now, bases)
      in_race <- now
    }
  }
  bases <- vapply(fit$components, function(k) velmora:::base_label(k$base), "")
  final <- sprintf("final fit (base %s)", bases)
  if (length(bases) > 1L) {
    final <- sprintf("final fit (base %s), component %d of %d", bases,
                     seq_along(bases), length(bases))
  }
  n <- length(fit$components[[1L]]$members)
  if (n > 1L) {
    final <- as.vector(t(outer(final, seq_len(n), function(f, k) {
      sprintf("%s, member %d of %d", f, k, n)
    })))
  }
  c(choice, final)
}

correlated <- function(n, seed = 7L) {
  set.seed(seed)
  a <- stats::rnorm(n)
  data.frame(a = a, b = a + stats::rnorm(n, sd = 0.3))
}

# Two unit squares touching at a corner: "auto" blends two bases there.
stairs <- function(n, seed = 23L) {
  set.seed(seed)
  s <- sample(0:1, n, replace = TRUE)
  # Away from 0, so that no floor at 0 takes the columns out of the base.
  data.frame(a = 10 + s + stats::runif(n), b = 10 + s + stats::runif(n))
}

progress_cases <- list(
  auto = list(x = correlated(300L), base = "auto", n_models = 1L),
  blend_members = list(x = stairs(400L), base = "auto", n_models = 2L),
  members = list(x = correlated(120L), base = "none", n_models = 3L),
  auto_members = list(x = correlated(1000L), base = "auto", n_models = 2L)
)

test_that("a fit shows one bar, and each of its fits is reported in order", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  for (name in names(progress_cases)) {
    case <- progress_cases[[name]]
    call <- function(verbose = FALSE) {
      quick_fit(case$x, base = case$base, n_models = case$n_models,
                verbose = verbose)
    }
    # No handler, no output.
    expect_silent(call())
    got <- fit_with_progress(call)
    labels <- expected_labels(got$fit, got$starts)
    if (case$base == "auto") {
      expect_true(any(grepl("^base choice", labels)), info = name)
    }
    if (name == "blend_members") {
      expect_true(any(grepl("component 2 of 2, member 2 of 2$", labels)))
    }
    # One bar for the whole call, from 0 to its end: the fold rounds and
    # the final fits share it.
    expect_equal(got$bars, velmora:::fit_units, info = name)
    expect_equal(got$total, velmora:::fit_units, tolerance = 1e-9, info = name)
    # Every fit is announced as it starts and counted once as it ends.
    expect_identical(got$starts, labels, info = name)
    expect_identical(got$done, labels, info = name)

    # The verbose lines count the same fits, stage by stage.
    lines <- list()
    withCallingHandlers(call(verbose = TRUE),
      velmora_message_progress = function(m) {
        lines[[m$stage]] <<- m$fits
        invokeRestart("muffleMessage")
      },
      velmora_message_columns = function(m) invokeRestart("muffleMessage")
    )
    expect_equal(lines$choose_layers, sum(grepl("^base choice", labels)),
                     info = name)
    expect_equal(lines$fit_members, sum(grepl("^final fit", labels)),
                     info = name)
  }
})

test_that("a table with holes fits several times under one bar", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  x <- correlated(120L)
  x$a[c(2, 9, 30)] <- NA
  got <- fit_with_progress(function() suppressMessages(quick_fit(x)))
  expect_equal(got$bars, velmora:::fit_units)
  expect_equal(got$total, velmora:::fit_units, tolerance = 1e-9)
  # The first fit and the refits of every round each report their fit.
  expect_identical(sum(grepl("^final fit", got$done)),
                   1L + velmora:::holes_rounds)
})

test_that("a fit is the same with progress handlers on, here and on workers", {
  skip_if_not_installed("progressr")
  skip_without_futures()
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE, velmora.parallel_fit_values = 1)
  on.exit(options(old), add = TRUE)
  x <- correlated(300L)
  call <- function() quick_fit(x, base = "auto", n_models = 2L, seed = 4L)
  quiet <- call()
  here <- fit_with_progress(call)
  expect_identical(here$fit, quiet)

  plan <- future::plan("multisession", workers = 2L)
  on.exit(future::plan(plan), add = TRUE)
  # The fits run on the workers, and their reports come back from there.
  away <- fit_with_progress(call)
  expect_identical(away$fit, quiet)
  expect_identical(sort(away$done), sort(here$done))
  expect_true(any(grepl("^base choice", away$done)))
  expect_true(any(grepl("^final fit", away$done)))
  # Nothing comes back from the workers on the console, and the stage
  # lines count the fits they ran.
  fits <- numeric()
  out <- capture.output(invisible(withCallingHandlers(
    quick_fit(x, base = "none", n_models = 2L, verbose = TRUE),
    velmora_message_progress = function(m) {
      fits[m$stage] <<- m$fits
      invokeRestart("muffleMessage")
    }
  )))
  expect_identical(out, character())
  expect_identical(fits[["fit_members"]], 2)
})
