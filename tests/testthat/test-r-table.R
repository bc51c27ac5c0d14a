# Models whose categorical columns have a table part in front of the trees:
# when it is on, what predict() and simulate() make of it, and the map
# between spread values and the unit intervals.

expand_table <- function(tab) {
  df <- as.data.frame(as.table(tab))
  df <- df[rep(seq_len(nrow(df)), df$Freq), names(df) != "Freq", drop = FALSE]
  rownames(df) <- NULL
  df
}

row_keys <- function(df) do.call(paste, c(lapply(df, as.character), sep = "\r"))

tv <- function(p, q) sum(abs(p - q)) / 2

test_that("the table part is on exactly when held-out rows show dependence", {
  set.seed(4)
  n <- 300L
  f <- factor(sample(c("a", "b", "c"), n, TRUE, prob = c(0.5, 0.3, 0.2)))
  free_f <- factor(sample(c("a", "b", "c"), n, TRUE))
  cases <- list(
    list(name = "copy of a factor", data = data.frame(f = f, g = f), on = TRUE),
    list(name = "factor and a logical it decides",
         data = data.frame(f = f, l = f == "a", x = rnorm(n)), on = TRUE),
    list(name = "independent factors",
         data = data.frame(f = f, g = free_f, x = rnorm(n)), on = FALSE),
    list(name = "one factor", data = data.frame(f = f, x = rnorm(n)), on = FALSE)
  )
  for (case in cases) {
    fit <- quick_fit(case$data)
    types <- vapply(fit$components[[1L]]$base, function(p) p$type, "")
    expect_identical("table" %in% types, case$on, info = case$name)
  }
  # In esoph's 96 cells of 975 rows the joint table loses to the margins on
  # left-out rows, but the chain of the links the rows support does not.
  esoph_rows <- expand_table(xtabs(ncases + ncontrols ~ agegp + alcgp + tobgp, esoph))
  columns <- velmora:::column_info(esoph_rows)
  sparse <- velmora:::fit_table_base(
    velmora:::encode_columns(esoph_rows, columns, "x"), columns
  )
  expect_identical(sparse$form, "chain")
  # A logical's cells are those of 0 and 1.
  fit <- quick_fit(cases[[2]]$data)
  expect_identical(fit$components[[1L]]$base[[1]]$first, c(1, 0))
  expect_identical(fit$components[[1L]]$base[[1]]$n_levels, c(3L, 2L))
})

test_that("spread values go to their intervals and back, with the table's mass as Jacobian", {
  set.seed(5)
  n <- 200L
  f <- sample.int(3L, n, TRUE)
  l <- as.double(f == 1L)
  l[1:20] <- 1 - l[1:20]
  codes <- cbind(f, l + 1)
  part <- velmora:::fit_table_part(codes, c(2L, 4L), c(3L, 2L), first = c(1, 0))
  # Column 2 is a factor code, column 4 a logical; 1 and 3 pass through.
  x <- cbind(rnorm(n), f + runif(n) - 0.5, rnorm(n), l + runif(n) - 0.5)
  fwd <- velmora:::table_base_forward(x, part)
  expect_identical(fwd$z[, c(1, 3)], x[, c(1, 3)])
  ends <- velmora:::table_forward(codes, part)
  expect_true(all(fwd$z[, c(2, 4)] >= ends$lower &
    fwd$z[, c(2, 4)] <= ends$lower + ends$width))
  expect_equal(fwd$log_det, velmora:::table_log_mass(codes, part))
  expect_equal(velmora:::table_base_inverse(fwd$z, part), x, tolerance = 1e-12)
  # Values whose cell is no level have density zero.
  out <- rbind(c(0, 3.6, 0, 0), c(0, 1, 0, -0.6), c(0, NaN, 0, 1), c(0, Inf, 0, 1))
  far <- velmora:::table_base_forward(out, part)
  expect_identical(far$log_det, rep(-Inf, 4))
  expect_true(all(is.nan(far$z[, c(2, 4)])))
})

test_that("copies of a factor agree in the draws of a model with a continuous column", {
  set.seed(6)
  n <- 400L
  f <- factor(sample(c("lo", "mid", "hi"), n, TRUE, prob = c(0.5, 0.3, 0.2)))
  d <- data.frame(f = f, f2 = f, x = rnorm(n, c(lo = 0, mid = 2, hi = 4)[as.character(f)]))
  fit <- quick_fit(d)
  draws <- simulate(fit, 5000, seed = 1)
  expect_gte(mean(draws$f == draws$f2), 0.99)
  # The trees still carry the dependence of the continuous column on the
  # factor (without them the three means would be one).
  means <- tapply(draws$x, draws$f, mean)[c("lo", "mid", "hi")]
  expect_true(all(diff(means) > 0.3))
})

test_that("a three-factor table is reproduced, and predict() agrees with simulate()", {
  tab <- HairEyeColor
  d <- expand_table(tab)
  set.seed(7)
  fit <- velmora(d)
  cells <- expand.grid(dimnames(tab))
  observed <- as.vector(tab) / sum(tab)
  p <- exp(predict(fit, cells))
  n_draws <- 20000L
  draws <- simulate(fit, n_draws, seed = 2)
  drawn <- tabulate(match(row_keys(draws), row_keys(cells)), nrow(cells)) / n_draws
  # Probabilities of all combinations sum to one up to the cell integration.
  expect_equal(sum(p), 1, tolerance = 0.01)
  expect_lt(tv(drawn, observed), 0.03)
  expect_lt(tv(p, observed), 0.03)
  # Draw frequencies match predicted probabilities within sampling noise.
  z <- (drawn - p) / sqrt(p * (1 - p) / n_draws)
  expect_lt(max(abs(z[p > 0.005])), 5)
})

test_that("mixed models with a table part keep their residuals, plots and level checks", {
  set.seed(8)
  n <- 300L
  f <- factor(sample(c("a", "b"), n, TRUE))
  a <- rnorm(n)
  d <- data.frame(f = f, g = ifelse(f == "a", "yes", "no"),
                  a = a, b = a + rnorm(n, 0, 0.3) + (f == "a"))
  fit <- quick_fit(d, base = "whiten")
  expect_identical(vapply(fit$components[[1L]]$base, function(p) p$type, ""), c("whiten", "table"))
  expect_identical(fit$components[[1L]]$coord_names, c("f", "g", "PC1", "PC2"))
  r <- residuals(fit)
  expect_identical(dim(r), c(n, 4L))
  expect_true(all(r >= 0 & r <= 1))
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(fit, which = "residuals"))
  draws <- simulate(fit, 200, seed = 3)
  expect_s3_class(draws$f, "factor")
  expect_true(all(draws$g %in% c("yes", "no")))
  expect_true(all(is.finite(predict(fit, draws))))
  expect_error(
    predict(fit, data.frame(f = "c", g = "yes", a = 0, b = 0)),
    "column \"f\" has level \"c\" that the fit never saw",
    class = "velmora_error_data"
  )
})
