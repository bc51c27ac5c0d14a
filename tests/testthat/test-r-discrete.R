# Fitting, predicting and simulating tables with discrete columns.

mixed_data <- function(n = 300L, seed = 4L) {
  set.seed(seed)
  group <- sample(c("lo", "mid", "hi"), n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  data.frame(
    y = stats::rnorm(n, ifelse(group == "hi", 3, 0)),
    count = stats::rpois(n, ifelse(group == "lo", 1, 4)),
    flag = stats::runif(n) < ifelse(group == "mid", 0.8, 0.2),
    group = factor(group, levels = c("lo", "mid", "hi")),
    grade = factor(sample(c("C", "B", "A"), n, replace = TRUE),
                   levels = c("C", "B", "A"), ordered = TRUE),
    minutes = round(stats::rnorm(n, 60, 5)),
    stringsAsFactors = FALSE
  )
}

test_that("mixed data frames round-trip through simulate() with classes and levels", {
  x <- mixed_data()
  fit <- quick_fit(x, discrete = "minutes")
  draws <- simulate(fit, 400, seed = 2)
  expect_s3_class(draws, "data.frame")
  expect_identical(names(draws), names(x))
  expect_identical(lapply(draws, class), lapply(x, class))
  expect_identical(levels(draws$group), levels(x$group))
  expect_identical(levels(draws$grade), levels(x$grade))
  expect_false(anyNA(draws))
  # Recorded values come back on their grid.
  expect_identical(draws$minutes, round(draws$minutes))
  # Every level is drawn, and draws of discrete columns stay on values the
  # model gives positive probability.
  expect_setequal(as.character(draws$group), levels(x$group))
  expect_true(all(is.finite(predict(fit, draws))))
  expect_true(all(is.finite(as.matrix(residuals(fit)))))

  # A character column comes back as character, a matrix keeps its storage.
  chr <- data.frame(k = c("u", "v", "w")[rep(1:3, 20)], z = stats::rnorm(60),
                    stringsAsFactors = FALSE)
  out <- simulate(quick_fit(chr), 30, seed = 1)
  expect_type(out$k, "character")
  expect_true(all(out$k %in% c("u", "v", "w")))
  m <- matrix(stats::rpois(120, 3), ncol = 2, dimnames = list(NULL, c("a", "b")))
  out_m <- simulate(quick_fit(m), 30, seed = 1)
  expect_true(is.matrix(out_m) && is.integer(out_m))
  expect_identical(colnames(out_m), c("a", "b"))
})

test_that("fits and draws with discrete columns reproduce under set.seed()", {
  x <- mixed_data(120L)
  a <- quick_fit(x, discrete = "minutes", seed = 11)
  b <- quick_fit(x, discrete = "minutes", seed = 11)
  expect_identical(a, b)
  expect_identical(simulate(a, 50, seed = 3), simulate(b, 50, seed = 3))
  # Another seed spreads the values differently, so the fit changes.
  c <- quick_fit(x, discrete = "minutes", seed = 12)
  expect_false(identical(a$components[[1L]]$residuals, c$components[[1L]]$residuals))
  # predict() draws no random numbers.
  set.seed(1)
  before <- .Random.seed
  predict(a, x[1:5, ])
  expect_identical(.Random.seed, before)
})

test_that("the probabilities of a discrete-only model sum to one", {
  set.seed(8)
  n <- 400L
  x <- data.frame(
    f = factor(sample(c("a", "b", "c"), n, TRUE, prob = c(0.6, 0.3, 0.1))),
    l = stats::runif(n) < 0.3,
    k = pmin(stats::rpois(n, 2), 6L)
  )
  x$l[x$f == "c"] <- TRUE
  fit <- quick_fit(x, support = rbind(f = c(NA, NA), l = c(NA, NA), k = c(0, 6)))
  all_rows <- expand.grid(
    f = factor(c("a", "b", "c")), l = c(FALSE, TRUE), k = 0:6
  )
  p <- predict(fit, all_rows, type = "density")
  expect_equal(sum(p), 1, tolerance = 0.01)
  expect_gt(sum(p[all_rows$f == "a"]), sum(p[all_rows$f == "c"]))
  # Outside the integer column's support, probability 0.
  expect_identical(predict(fit, data.frame(f = "a", l = TRUE, k = 7L)), -Inf)
})

test_that("simulated frequencies match predicted probabilities", {
  set.seed(9)
  x <- data.frame(
    g = factor(sample(c("p", "q", "r", "s"), 300, TRUE, prob = c(0.1, 0.2, 0.3, 0.4))),
    k = stats::rpois(300, 1.5)
  )
  fit <- quick_fit(x)
  draws <- simulate(fit, 20000, seed = 5)
  cells <- expand.grid(g = factor(c("p", "q", "r", "s")), k = 0:2)
  expected <- predict(fit, cells, type = "density")
  observed <- vapply(seq_len(nrow(cells)), function(i) {
    mean(draws$g == cells$g[i] & draws$k == cells$k[i])
  }, numeric(1))
  # Binomial noise of 20000 draws plus the integration error.
  expect_equal(observed, expected, tolerance = 0.1)
  expect_lt(max(abs(observed - expected) / sqrt(expected * (1 - expected) / 20000)), 5)
})

test_that("new data with unseen levels, NA, Inf and huge values", {
  x <- mixed_data(150L)
  fit <- quick_fit(x, discrete = character(0))
  base <- x[1, ]
  rows <- base[rep(1, 8), ]
  rows$count[2] <- NA
  rows$group[3] <- NA
  rows$count[4] <- Inf
  rows$y[5] <- -Inf
  rows$count[6] <- 1e300
  rows$count[7] <- -1e300
  rows$minutes[8] <- 1e300
  got <- predict(fit, rows)
  # The values are named by the row names R gave the repeated rows.
  expect_identical(names(got), rownames(rows))
  got <- unname(got)
  expect_true(is.finite(got[1]))
  # A missing count or category is integrated out.
  expect_true(all(is.finite(got[2:3])))
  expect_identical(got[4:5], c(-Inf, -Inf))
  # Integer columns are unbounded above by default: far values are
  # unlikely, not impossible. A count starting at 0 has its floor there.
  expect_identical(min(x$count), 0L)
  expect_true(all(is.finite(got[c(6, 8)])))
  expect_true(all(got[c(6, 8)] < got[1] - 100))
  expect_identical(got[7], -Inf)
  # A value inside a cell counts as the cell's value.
  near <- base
  near$count <- base$count + 0.3
  expect_identical(predict(fit, near), got[1])

  unseen <- base
  unseen$group <- "top"
  expect_error(
    predict(fit, unseen),
    "`newdata` column \"group\" has level \"top\" that the fit never saw.",
    fixed = TRUE
  )
})

test_that("print() and summary() name the discrete columns", {
  x <- mixed_data(120L)
  fit <- quick_fit(x, discrete = "minutes")
  printed <- paste(capture.output(print(fit)), collapse = " ")
  expect_match(
    gsub("\\s+", " ", printed),
    "Discrete: count (integer), flag (logical), group (factor, 3 levels), grade (ordered, 3 levels), minutes (step 1)",
    fixed = TRUE
  )
  s <- summary(fit)
  expect_identical(s$columns$discrete, c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(s$columns$type, c("double", "integer", "logical", "factor", "ordered", "double"))
  expect_output(print(s), "Discrete columns")
  expect_no_match(capture.output(print(quick_fit(x["y"]))), "Discrete")
})

test_that("a model whose column descriptions were tampered with is refused without running them", {
  x <- mixed_data(100L)
  fit <- quick_fit(x[c("y", "count", "group")])
  ran <- new.env()
  trap <- function(...) {
    assign("hit", TRUE, envir = ran)
    "double"
  }
  plain <- "holds something other than plain data in field `columns$"
  doctored <- list(
    function_type = list(function(f) { f$columns$count$type <- trap; f }, plain),
    call_step = list(function(f) { f$columns$count$step <- quote(trap()); f }, plain),
    formula_levels = list(function(f) { f$columns$group$levels <- ~ trap(); f }, plain),
    classed_entry = list(function(f) { class(f$columns$group) <- "trap"; f }, plain),
    missing_column = list(function(f) { f$columns$y <- NULL; f },
                          "is damaged: `columns` must describe each variable")
  )
  for (name in names(doctored)) {
    bad <- doctored[[name]][[1]](fit)
    msg <- doctored[[name]][[2]]
    expect_error(predict(bad, x[1:2, ]), msg, fixed = TRUE, class = "velmora_error_model")
    expect_error(simulate(bad, 2), msg, fixed = TRUE, class = "velmora_error_model")
    expect_error(print(bad), msg, fixed = TRUE, class = "velmora_error_model")
  }
  expect_false(exists("hit", envir = ran))
})
