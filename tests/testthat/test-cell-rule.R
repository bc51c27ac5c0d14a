# Adaptive integration over the cells of discrete columns.

column_info <- velmora:::column_info
adaptive <- velmora:::cell_log_mass_adaptive
cell_log_mass <- velmora:::cell_log_mass

# A density in data units that is constant on each side of `edge` in the
# first column (levels `inner` and `outer`, per unit length) and standard
# normal in the second: the shape the trees give inside a cell they split.
step_density <- function(edge, inner = 1, outer = 0.01) {
  function(p) {
    log(ifelse(p[, 1] < edge, inner, outer)) + dnorm(p[, 2], log = TRUE)
  }
}

test_that("a cell split by a jump is integrated to the tolerance", {
  info <- column_info(data.frame(k = 1L, y = 0.5))
  # Cell of value 3 is [2.5, 3.5]; the jump sits at awkward places in it,
  # between points of the first rule. (A jump closer to the cell's edge than
  # the first rule's outer points goes unseen: that is what the tolerance of
  # the first rule's size buys.)
  cases <- data.frame(edge = c(2.5 + 1 / 3, 2.93, 3.2, 3.3))
  pts <- cbind(k = 3, y = 0.4)
  for (i in seq_len(nrow(cases))) {
    edge <- cases$edge[i]
    exact <- log((edge - 2.5) * 1 + (3.5 - edge) * 0.01) + dnorm(0.4, log = TRUE)
    got <- adaptive(pts, info, step_density(edge), sizes = c(4L, 16L, 256L),
                    tolerance = 0.001)
    expect_lt(abs(got - exact), 0.01)
    # The first rule on its own misses it by more.
    coarse <- cell_log_mass(pts, info, step_density(edge),
                            rule = velmora:::cell_rule(1L, 4L))
    expect_gt(abs(coarse - exact), abs(got - exact))
  }
})

# `f`, with the number of points of each of its calls kept in order.
counting <- function(f) {
  rows <- integer(0)
  list(f = function(p) {
    rows <<- c(rows, nrow(p))
    f(p)
  }, calls = function() rows)
}

test_that("rows whose cells are flat stop at the first rule, jumpy ones go on", {
  dens <- counting(step_density(3.37))
  info <- column_info(data.frame(k = 1L, y = 0.5))
  # Values 1 and 6 have flat cells; only value 3 holds the jump.
  pts <- cbind(k = c(1, 3, 6), y = c(0, 0, 0))
  sizes <- c(4L, 16L, 64L)
  got <- adaptive(pts, info, dens$f, sizes = sizes, tolerance = 0.001)
  calls <- dens$calls()
  expect_identical(calls[1L], 3L * sizes[1L])
  expect_identical(sum(calls[-1L]), sum(sizes[-1L]))
  expect_equal(got[c(1, 3)], log(c(1, 0.01)) + dnorm(0, log = TRUE))
})

test_that("values do not depend on the other rows or the block size", {
  set.seed(5)
  info <- column_info(data.frame(k = 1L, f = factor("a", levels = c("a", "b", "c")), y = 0))
  dens <- function(p) {
    -abs(p[, 1] - 2.2)^0.5 * 3 + ifelse(p[, 2] > 1.8, 0, -2) + dnorm(p[, 3], log = TRUE)
  }
  pts <- cbind(k = c(0, 2, 3, 2, 7), f = c(1, 2, 3, 2, 1), y = c(0, 1, -1, 1, 2))
  whole <- adaptive(pts, info, dens)
  small <- adaptive(pts, info, dens, block_points = 1)
  alone <- vapply(seq_len(nrow(pts)), function(i) {
    adaptive(pts[i, , drop = FALSE], info, dens)
  }, numeric(1))
  expect_identical(whole, small)
  expect_identical(whole, alone)
  expect_identical(whole[2], whole[4])
  # Close to a fine fixed rule.
  fine <- cell_log_mass(pts, info, dens, rule = velmora:::cell_rule(2L, 4096L))
  expect_lt(max(abs(whole - fine)), 0.02)
})

test_that("missing, infinite and massless rows, repeated rows and a given rule", {
  info <- column_info(data.frame(k = 1L, y = 0.5))
  normal <- function(p) rowSums(dnorm(p, mean = 1, sd = 2, log = TRUE))
  pts <- cbind(k = c(NA, 1, Inf, -Inf, 2.4), y = c(0, NA, 0, 0, 0.3))
  got <- adaptive(pts, info, normal)
  expect_identical(got[1:4], c(NA, NA, -Inf, -Inf))
  cell <- pnorm(2.5, 1, 2) - pnorm(1.5, 1, 2)
  expect_equal(got[5], log(cell) + dnorm(0.3, 1, 2, log = TRUE), tolerance = 1e-3)
  expect_identical(adaptive(pts[0, , drop = FALSE], info, normal), numeric(0))

  # A cell with no mass at all is -Inf, and one with mass on part of it is
  # finite: the halves of a rule then disagree without bound.
  edge <- function(p) ifelse(p[, 1] > 4.8, -Inf, 0) + dnorm(p[, 2], log = TRUE)
  out <- adaptive(cbind(k = c(6, 5), y = c(0, 0)), info, edge)
  expect_identical(out[1], -Inf)
  expect_equal(out[2], log(0.3) + dnorm(0, log = TRUE), tolerance = 0.05)

  # A model of discrete columns only evaluates each distinct row once.
  calls <- 0L
  dens <- function(p) {
    calls <<- calls + nrow(p)
    -abs(p[, 1] - 2) - abs(p[, 2])
  }
  info2 <- column_info(data.frame(a = 1L, b = factor("u", levels = c("u", "v"))))
  rows <- cbind(a = c(1, 2, 1, 2, 3), b = c(1, 2, 1, 2, 1))
  seen <- adaptive(rows, info2, dens)
  once <- calls
  calls <- 0L
  distinct <- adaptive(rows[c(1, 2, 5), ], info2, dens)
  expect_identical(once, calls)
  expect_identical(seen, distinct[c(1, 2, 1, 2, 3)])

  # A rule of the user's size is the fixed rule, as before.
  rule <- velmora:::cell_rule(2L, 100L)
  expect_identical(adaptive(rows, info2, dens, rule = rule),
                   cell_log_mass(rows, info2, dens, rule = rule))
})

test_that("predict() stays within the tolerance of a fine rule on a fitted model", {
  set.seed(9)
  n <- 400L
  x <- data.frame(
    y = stats::rnorm(n),
    k = stats::rpois(n, 3),
    g = factor(sample(c("a", "b", "c"), n, TRUE))
  )
  x$y <- x$y + x$k / 2
  fit <- quick_fit(x)
  ns <- asNamespace("velmora")
  pts <- ns$take_rows(fit, x, 1:60, 1:3, "newdata")
  ld <- function(p) ns$model_log_density(fit, p)
  got <- predict(fit, x[1:60, ])
  fine <- cell_log_mass(pts, fit$columns, ld, rule = ns$cell_rule(2L, 4096L))
  expect_lt(mean(abs(got - fine)), 0.01)
  # The fit measured the rule it chose against a fine one at its own rows,
  # and that measurement holds up against a finer rule still.
  rule <- fit$cell_rule
  expect_lte(rule$error, 0.007)
  seen <- fit$sample[unique(round(seq(1, nrow(fit$sample), length.out = rule$rows))), ]
  own <- adaptive(seen, fit$columns, ld, sizes = rule$sizes, tolerance = rule$tolerance)
  finest <- cell_log_mass(seen, fit$columns, ld, rule = ns$cell_rule(2L, 4096L))
  expect_lt(abs(mean(abs(own - finest)) - rule$error), 0.003)
  set.seed(1)
  before <- .Random.seed
  again <- predict(fit, x[1:60, ])
  expect_identical(.Random.seed, before)
  expect_identical(again, got)
})

test_that("equal rows are found exactly, numbered by first appearance", {
  groups <- velmora:::row_groups
  m <- cbind(c(1, 2, 1, 2, 1 + 1e-15, -0, 0), c(5, 5, 5, 6, 5, 3, 3))
  expect_identical(groups(m), c(1L, 2L, 1L, 3L, 4L, 5L, 5L))
  # Values that print alike to 15 digits are still told apart.
  expect_identical(as.character(m[1, 1]), as.character(m[5, 1]))
  expect_identical(groups(m[, 2, drop = FALSE]), c(1L, 1L, 1L, 2L, 1L, 3L, 3L))
  expect_identical(groups(matrix(0, 3, 0)), c(1L, 1L, 1L))
})

test_that("rows told apart early are numbered as the whole comparison numbers them", {
  groups <- velmora:::row_groups
  # Rows as exact strings (0 and -0 are one value, as match() holds them).
  by_strings <- function(m) {
    keys <- apply(m + 0, 1L, function(r) paste(sprintf("%a", r), collapse = " "))
    match(keys, unique(keys))
  }
  set.seed(3)
  few <- function(n, k) matrix(sample(c(-0, 0, 1, 2.5), n * k, TRUE), n, k)
  cases <- list(
    distinct_last = cbind(c(1, 1, 2, 2), c(4, 3, 2, 1)),
    apart_after_two = cbind(c(1, 1, 2, 2), c(1, 2, 1, 2), c(7, 7, 7, 7)),
    repeats = few(30, 3),
    many_repeats = few(200, 2),
    one_row = matrix(5, 1, 2),
    no_rows = matrix(0, 0, 2)
  )
  for (name in names(cases)) {
    expect_identical(groups(cases[[name]]), by_strings(cases[[name]]), info = name)
  }
})

test_that("the fit's choice is the cheapest good candidate, as trying them all finds", {
  set.seed(4)
  x <- data.frame(y = stats::rnorm(300), k = stats::rpois(300, 4),
                  g = factor(sample(c("a", "b"), 300, TRUE)))
  x$y <- x$y + x$k / 3
  fit <- quick_fit(x)
  ns <- asNamespace("velmora")
  rows <- unique(round(seq(1, nrow(fit$sample), length.out = 100)))
  pts <- fit$sample[rows, ]
  n <- 0
  ld <- function(p) {
    n <<- n + nrow(p)
    ns$model_log_density(fit, p)
  }
  ref <- adaptive(pts, fit$columns, ld, sizes = ns$cell_reference_sizes,
                  tolerance = ns$cell_reference_tolerance)
  tried <- t(vapply(ns$cell_rule_candidates, function(cand) {
    n <<- 0
    v <- adaptive(pts, fit$columns, ld, sizes = cand$first * c(1L, 3L, 9L),
                  tolerance = cand$tolerance)
    c(error = mean(abs(v - ref)), cost = n)
  }, numeric(2)))
  good <- which(tried[, "error"] <= ns$cell_choice_error)
  best <- if (length(good)) good[which.min(tried[good, "cost"])] else which.min(tried[, "error"])
  rule <- ns$measure_cell_rule(ns$model_components(fit), fit$columns, fit$sample)
  expect_identical(rule$sizes, ns$cell_rule_candidates[[best]]$first * c(1L, 3L, 9L))
  expect_identical(rule$tolerance, ns$cell_rule_candidates[[best]]$tolerance)
  expect_equal(rule$error, tried[best, "error"][[1]])
  expect_identical(fit$cell_rule, rule)
})

test_that("predict() integrates with the rule its fit chose", {
  set.seed(3)
  x <- data.frame(y = stats::rnorm(200), k = stats::rpois(200, 2))
  fit <- quick_fit(x)
  expect_true(fit$cell_rule$sizes[1L] %in% c(4L, 6L, 8L, 12L, 16L))
  expect_identical(summary(fit)$cell_rule, fit$cell_rule)
  expect_output(print(summary(fit)), "Integration over the cells")
  # A one-point rule with no refinement is the density at the cell centre,
  # the fixed one-point rule.
  one <- fit
  one$cell_rule[c("sizes", "tolerance")] <- list(1L, 1e300)
  expect_identical(predict(one, x[1:20, ]), predict(fit, x[1:20, ], cell_points = 1))
  expect_false(identical(predict(fit, x[1:20, ]), predict(one, x[1:20, ])))
  # Models fitted before fits chose keep the rule for their number of
  # columns on cells.
  before <- fit
  before["cell_rule"] <- list(NULL)
  ns <- asNamespace("velmora")
  pts <- ns$take_rows(fit, x, 1:20, 1:2, "newdata")
  ld <- function(p) ns$model_log_density(fit, p)
  expect_identical(predict(before, x[1:20, ]), adaptive(pts, fit$columns, ld))
})

test_that("a fit whose candidates miss the bound grows its rule, or says it could not", {
  # Two whole columns that follow one another: the density is a ridge along
  # the diagonal of their cells, of width `s` cells. At 1 the candidates
  # meet the bound; at 0.02 they miss it by far, and no larger rule meets it.
  ns <- asNamespace("velmora")
  info <- column_info(data.frame(a = 1L, b = 1L))
  set.seed(1)
  a <- round(stats::rnorm(200, 0, 4))
  rows <- cbind(a = a, b = a + sample(-1:1, 200, TRUE))
  cases <- data.frame(s = c(1, 0.02), said = c(FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    ridge <- function(p) {
      stats::dnorm(p[, 1] - p[, 2], sd = cases$s[i], log = TRUE) +
        stats::dnorm(p[, 1], 0, 4, log = TRUE)
    }
    said <- NULL
    rule <- withCallingHandlers(
      ns$measure_cell_rule(NULL, info, rows, density = ridge),
      velmora_message_cell_rule = function(m) {
        said <<- c(said, list(m))
        invokeRestart("muffleMessage")
      }
    )
    expect_identical(length(said) == 1L, cases$said[i])
    expect_identical(rule$error > ns$cell_rule_bound, cases$said[i])
    if (cases$said[i]) expect_gt(rule$sizes[1L], 16L)
    expect_true(ns$valid_cell_rule(rule))
    # The error is measured against a fine fixed lattice, so that it is the
    # error predict() makes, not one the rule and its reference share: the
    # rule kept without a word is within the bound of a finer one still.
    pts <- rows[unique(round(seq(1, 200, length.out = 100))), ]
    fine <- cell_log_mass(pts, info, ridge,
                          rule = velmora:::cell_rule(2L, 4096L))
    got <- adaptive(pts, info, ridge, sizes = rule$sizes,
                    tolerance = rule$tolerance)
    expect_identical(mean(abs(got - fine)) > ns$cell_rule_bound, cases$said[i])
    if (cases$said[i]) {
      expect_identical(said[[1L]]$cell_rule, rule)
      fit <- quick_fit(data.frame(y = stats::rnorm(200), k = stats::rpois(200, 2)))
      fit$cell_rule <- rule
      expect_output(print(summary(fit)), "above the bound of 0.01 nats")
    }
  }
})

test_that("nested rules hold the rule before them, each coordinate a midpoint rule", {
  nested <- velmora:::nested_cell_rules
  for (case in list(c(k = 1, n = 6), c(k = 2, n = 6), c(k = 3, n = 8), c(k = 5, n = 16))) {
    rules <- nested(case[["k"]], case[["n"]], 3L)
    expect_identical(rules[[1L]]$points, velmora:::cell_rule(case[["k"]], case[["n"]]))
    for (l in 2:3) {
      expect_equal(rules[[l]]$points[!rules[[l]]$new, , drop = FALSE],
                   rules[[l - 1L]]$points, tolerance = 1e-14)
      expect_identical(sum(rules[[l]]$new), 2L * nrow(rules[[l - 1L]]$points))
    }
    for (l in 1:3) {
      size <- nrow(rules[[l]]$points)
      for (j in seq_len(case[["k"]])) {
        expect_equal(sort(rules[[l]]$points[, j]), (seq_len(size) - 0.5) / size,
                     tolerance = 1e-14)
      }
    }
  }
})

test_that("a refined row keeps its first points and pays only for the new ones", {
  dens <- counting(step_density(3.37))
  info <- column_info(data.frame(k = 1L, y = 0.5))
  pts <- cbind(k = c(1, 3, 6), y = c(0, 0, 0))
  got <- adaptive(pts, info, dens$f, sizes = c(4L, 12L), tolerance = 0.001)
  # Three rows at 4 points; only the jumpy row goes on, with 8 new points.
  expect_identical(dens$calls(), c(12L, 8L))
  rule <- velmora:::nested_cell_rules(1L, 4L, 2L)[[2L]]$points
  whole <- cell_log_mass(pts[2, , drop = FALSE], info, step_density(3.37), rule = rule)
  expect_equal(got[2], whole, tolerance = 1e-12)
})
