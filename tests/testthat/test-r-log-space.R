# The helpers of the hot loops of predict() must give R's values bit for bit
# (stored models' densities depend on them), edge values included.

test_that("pmax2 and pmin2 give pmax() and pmin() value for value", {
  pmax2 <- velmora:::pmax2
  pmin2 <- velmora:::pmin2
  cases <- list(
    clean = list(a = c(1, -2, 3, 0, -0, -Inf), b = c(2, -3, 3, -0, 0, Inf)),
    scalar = list(a = c(0.5, -1, 2, NaN), b = 1),
    missing = list(a = c(NA, 1, NaN, 2, NA), b = c(1, NA, 2, NaN, NaN)),
    one_side = list(a = c(1, 2, 3), b = c(NA, 5, 0)),
    infinite = list(a = c(Inf, -Inf, 1), b = c(-Inf, Inf, Inf)),
    empty = list(a = numeric(0), b = numeric(0))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(pmax2(case$a, case$b), pmax(case$a, case$b), info = name)
    expect_identical(pmin2(case$a, case$b), pmin(case$a, case$b), info = name)
  }
  # The attributes are those of `a`.
  m <- matrix(c(1, 4, 2, 3), 2)
  expect_identical(pmax2(m, 2.5), pmax(m, 2.5))
})

test_that("log_mean_exp by column keeps its arithmetic, at every kind of column", {
  # The expression the densities of saved models were recorded with.
  recorded <- function(l) {
    top <- apply(l, 2L, max)
    top_safe <- ifelse(is.finite(top), top, 0)
    top_safe + log(colMeans(exp(sweep(l, 2L, top_safe)))) +
      ifelse(is.finite(top), 0, top)
  }
  l <- cbind(
    c(-1.5, 2.25, 0.125, -700),
    c(-Inf, -Inf, -Inf, -Inf),
    c(-Inf, 3, -Inf, 1e-300),
    c(Inf, 1, 2, 3),
    c(-745, -746, -800, -1000),
    c(1e300, 1e300, -1e300, 0)
  )
  lme <- velmora:::log_mean_exp
  got <- lme(l, 2L)
  expect_identical(got, recorded(l))
  expect_identical(lme(l, 2L, top = apply(l, 2L, max)), got)
  expect_identical(got[2], -Inf)
  expect_identical(got[4], Inf)
  # A missing value makes its column's mean missing, and only its column's.
  l[2, 1] <- NA
  got <- lme(l, 2L)
  expect_true(is.na(got[1]))
  expect_identical(got[-1], recorded(l[, -1]))
})
