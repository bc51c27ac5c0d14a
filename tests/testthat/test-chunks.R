# Blocks of rows: how predict() and simulate() split their work, and that the
# split changes nothing for a user who sets no plan.

test_that("blocks cover every row once, in order, within the native limit", {
  cases <- list(
    list(n = 0, size = 5L, first = integer(0), last = integer(0)),
    list(n = 1, size = 5L, first = 1L, last = 1L),
    list(n = 10, size = 5L, first = c(1L, 6L), last = c(5L, 10L)),
    list(n = 11, size = 5L, first = c(1L, 6L, 11L), last = c(5L, 10L, 11L)),
    list(n = 3, size = 1L, first = 1:3, last = 1:3)
  )
  for (case in cases) {
    b <- velmora:::chunk_bounds(case$n, case$size)
    expect_identical(b$first, case$first, info = paste(case$n, case$size))
    expect_identical(b$last, case$last, info = paste(case$n, case$size))
  }

  limit <- velmora:::max_elements
  rows <- list(
    list(size = NULL, d = 1L, rows = velmora:::chunk_values),
    list(size = NULL, d = 10L, rows = floor(velmora:::chunk_values / 10)),
    list(size = NULL, d = 10^6, rows = 1),
    list(size = 7, d = 3L, rows = 7),
    list(size = .Machine$integer.max, d = 1L, rows = .Machine$integer.max),
    list(size = .Machine$integer.max, d = 3L, rows = floor(limit / 3))
  )
  for (case in rows) {
    expect_identical(
      velmora:::chunk_rows(case$size, case$d), as.integer(case$rows),
      info = paste(format(case$size), case$d)
    )
  }
})

test_that("a bad chunk_size is refused by name", {
  fit <- quick_fit(two_clusters(60L))
  pts <- two_clusters(10L)
  cases <- list(0, -1, 2.5, NA, "10", c(5, 10))
  for (size in cases) {
    expect_error(predict(fit, pts, chunk_size = size),
                 "`chunk_size` must be a single whole number >= 1", fixed = TRUE)
    expect_error(simulate(fit, 5, chunk_size = size),
                 "`chunk_size` must be a single whole number >= 1", fixed = TRUE)
  }
})

test_that("predict() gives the same values whatever the block size", {
  x <- two_clusters(120L)
  fit <- quick_fit(x, support = cbind(c(-5, -10), c(10, 20)))
  pts <- two_clusters(50L, seed = 9)
  # Missing values, points outside the box and on its edge, spread over
  # several blocks.
  pts$a[c(2L, 17L)] <- c(NA, 11)
  pts$b[c(3L, 40L)] <- c(-10, -Inf)
  one_variable <- quick_fit(x$a)
  inputs <- list(
    frame = list(fit = fit, newdata = pts),
    reordered = list(fit = fit, newdata = data.frame(b = pts$b, z = 0, a = pts$a)),
    matrix = list(fit = fit, newdata = unname(as.matrix(pts))),
    integer = list(fit = fit, newdata = round(as.matrix(pts)) + 0L),
    vector = list(fit = one_variable, newdata = pts$a)
  )
  for (name in names(inputs)) {
    input <- inputs[[name]]
    whole <- predict(input$fit, input$newdata, chunk_size = 10^6)
    expect_length(whole, 50L)
    for (size in c(1, 7, 49, 50)) {
      expect_identical(
        predict(input$fit, input$newdata, chunk_size = size), whole,
        info = paste(name, size)
      )
    }
    expect_identical(predict(input$fit, input$newdata), whole, info = name)
    expect_identical(
      predict(input$fit, input$newdata, type = "density", chunk_size = 3),
      exp(whole), info = name
    )
  }
  ld <- predict(fit, pts, chunk_size = 4)
  # A row with a missing value gets the density of its observed ones.
  expect_true(is.finite(ld[2L]))
  expect_identical(ld[40L], -Inf)
  expect_identical(ld[17L], -Inf)
  expect_true(is.finite(ld[3L]))
})

test_that("simulate() without a plan draws one stream whatever the block size", {
  set.seed(2)
  # A skewed column that goes below 0: a column of positive values has a
  # floor, whose draws are kept by weight in groups of their own, and two
  # calls of those do not continue one stream.
  x <- cbind(two_clusters(150L), c = stats::rexp(150L) - 0.2)
  fits <- list(frame = quick_fit(x), matrix = quick_fit(as.matrix(x)))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_null(fit$atom_weights)
    # One call of the native routine for the whole sample is the reference.
    set.seed(11)
    whole <- unname(velmora:::simulate_chunk(fit, 40L))
    for (size in list(NULL, 1, 3, 40, 1000)) {
      draws <- simulate(fit, 40, seed = 11, chunk_size = size)
      expect_identical(draw_matrix(draws), whole,
                       info = paste(name, format(size)))
    }
    # Prefix property across block sizes.
    short <- simulate(fit, 13, seed = 11, chunk_size = 5)
    expect_identical(draw_matrix(short), whole[1:13, ], info = name)
    # With seed = NULL, two calls continue one stream.
    set.seed(11)
    first <- simulate(fit, 25, chunk_size = 4)
    second <- simulate(fit, 15, chunk_size = 6)
    expect_identical(
      rbind(draw_matrix(first), draw_matrix(second)), whole,
      info = name
    )
  }
  draws <- simulate(fits$frame, 30, seed = 1, chunk_size = 7)
  expect_identical(draws, simulate(fits$frame, 30, seed = 1))
  expect_identical(attr(draws, "row.names"), 1:30)
  expect_identical(dim(simulate(fits$frame, 0, chunk_size = 2)), c(0L, 3L))
})

test_that("progress is reported through progressr only when enabled", {
  skip_if_not_installed("progressr")
  loadNamespace("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  fit <- quick_fit(two_clusters(60L))
  pts <- two_clusters(100L, seed = 4)
  calls <- list(
    predict = function() predict(fit, pts, chunk_size = 10),
    simulate = function() simulate(fit, 100, seed = 1, chunk_size = 10)
  )
  for (name in names(calls)) {
    # Without handlers nothing is printed.
    expect_silent(calls[[name]]())
    done <- 0
    steps <- NA
    progressr::with_progress(
      withCallingHandlers(calls[[name]](), progression = function(cond) {
        if (identical(cond$type, "initiate")) steps <<- cond$steps
        if (identical(cond$type, "update")) done <<- done + cond$amount
      }),
      handlers = progressr::handler_void()
    )
    expect_identical(c(steps, done), c(10, 10), info = name)
  }
})

test_that("blocks of a mixed data frame give the same values and draws", {
  set.seed(5)
  x <- data.frame(
    n = stats::rpois(120L, 3),
    f = factor(sample(c("u", "v", "w"), 120L, TRUE)),
    z = stats::rnorm(120L)
  )
  fit <- quick_fit(x)
  expect_identical(predict(fit, x, chunk_size = 7), predict(fit, x))
  expect_identical(
    simulate(fit, 30, seed = 4, chunk_size = 4),
    simulate(fit, 30, seed = 4)
  )
  # An unseen level is found in whichever block holds it.
  late <- x[c(1:20, 1L), ]
  late$f <- factor(c(as.character(x$f[1:20]), "q"))
  expect_error(predict(fit, late, chunk_size = 5), "level \"q\" that the fit never saw")
})
