# Supports of every kind and the maps between data units and the unit cube.

one_d_sample <- function() {
  set.seed(21)
  c(stats::rnorm(150L), stats::rnorm(100L, 4, 0.7))
}

# The sample lies in (-4, 9).
support_kinds <- list(
  finite = c(-4, 9),
  lower = c(-4, Inf),
  upper = c(-Inf, 9),
  unbounded = c(-Inf, Inf)
)

# Midpoint quadrature over the whole line: x = centre + scale * tan(pi * (v -
# 1/2)) for v in (0, 1), so the tails are included without truncation.
line_grid <- function(n, centre, scale) {
  v <- (seq_len(n) - 0.5) / n
  a <- pi * (v - 0.5)
  list(x = centre + scale * tan(a), w = scale * pi / cos(a)^2 / n)
}

fit_kinds <- function() {
  x <- one_d_sample()
  lapply(support_kinds, function(s) quick_fit(x, support = matrix(s, 1L)))
}

test_that("far, boundary and just-outside points follow the support kind", {
  fits <- fit_kinds()
  big <- .Machine$double.xmax
  pts <- c(-big, -1e300, -4 - 1e-9, -4, 9, 9 + 1e-9, 1e300, big)
  below <- pts < -4
  above <- pts > 9
  for (kind in names(fits)) {
    s <- support_kinds[[kind]]
    ld <- predict(fits[[kind]], pts)
    outside <- (below & is.finite(s[1])) | (above & is.finite(s[2]))
    expect_identical(ld[outside], rep(-Inf, sum(outside)), info = kind)
    expect_true(all(is.finite(ld[!outside])), info = kind)
    # Far out, the density keeps falling.
    if (is.infinite(s[2])) expect_lt(ld[8], ld[7])
    if (is.infinite(s[1])) expect_lt(ld[1], ld[2])
  }
})

test_that("the density integrates to one over the line, tails included", {
  fits <- fit_kinds()
  grid <- line_grid(200000L, 2, 3)
  for (kind in names(fits)) {
    dens <- predict(fits[[kind]], grid$x, type = "density")
    expect_equal(sum(dens * grid$w), 1, tolerance = 2e-3, info = kind)
  }
})

test_that("the density integrates to one over the plane", {
  x <- two_clusters(300L)
  supports <- list(
    unbounded = rbind(c(-Inf, Inf), c(-Inf, Inf)),
    mixed = rbind(c(-5, Inf), c(-Inf, 25)),
    finite = rbind(c(-5, 10), c(-10, 25))
  )
  ga <- line_grid(500L, 2.5, 3)
  gb <- line_grid(500L, 5, 6)
  pts <- expand.grid(a = ga$x, b = gb$x)
  w <- as.vector(outer(ga$w, gb$w))
  for (kind in names(supports)) {
    fit <- quick_fit(x, support = supports[[kind]])
    dens <- predict(fit, pts, type = "density")
    expect_equal(sum(dens * w), 1, tolerance = 1e-2, info = kind)
  }
})

test_that("simulated frequencies match predicted cell probabilities", {
  fits <- fit_kinds()
  grid <- line_grid(200000L, 2, 3)
  # The outer cells lie beyond the data, in the tails of the open sides.
  breaks <- c(-Inf, -3.5, -1, 1, 3, 5, 7, Inf)
  n <- 20000L
  for (kind in names(fits)) {
    fit <- fits[[kind]]
    s <- support_kinds[[kind]]
    draws <- simulate(fit, n, seed = 4)
    expect_true(all(is.finite(draws)), info = kind)
    expect_true(all(draws >= s[1] & draws <= s[2]), info = kind)
    dens <- predict(fit, grid$x, type = "density")
    p <- tapply(dens * grid$w, cut(grid$x, breaks), sum)
    freq <- as.vector(table(cut(draws, breaks))) / n
    p[is.na(p)] <- 0
    tol <- 4 * sqrt(p * (1 - p) / n) + 2e-3
    expect_true(all(abs(freq - p) <= tol),
                info = paste(kind, paste(round(freq - p, 4), collapse = " ")))
  }
})

test_that("each map inverts and its log slope is its derivative", {
  x <- one_d_sample()
  fm <- velmora:::fit_maps
  maps <- list(
    finite = fm(cbind(x), rbind(c(-4, 9))),
    lower = fm(cbind(x), rbind(c(-4, Inf))),
    upper = fm(cbind(x), rbind(c(-Inf, 9))),
    unbounded = fm(cbind(x), rbind(c(-Inf, Inf)))
  )
  for (kind in names(maps)) {
    m <- maps[[kind]]
    bounds <- velmora:::map_bounds(m[[1]])
    v <- seq(max(bounds[1], -12), min(bounds[2], 20), length.out = 401)
    u <- velmora:::to_unit(cbind(v), m)
    expect_true(all(diff(u) >= 0), info = kind)
    # Near 1 the unit interval has too few doubles to resolve a tail; keep
    # the points it resolves.
    ok <- u[, 1] < 1 - 1e-8
    v <- v[ok]
    u <- u[ok, , drop = FALSE]
    expect_true(all(diff(u) > 0), info = kind)
    expect_equal(velmora:::from_unit(u, m)[, 1], v, tolerance = 1e-8,
                 info = kind)
    w <- c(1e-300, 1e-10, 0.01, 0.3, 0.5, 0.97, 1 - 1e-12)
    back <- velmora:::to_unit(velmora:::from_unit(cbind(w), m), m)[, 1]
    expect_equal(back, w, tolerance = 1e-9, info = kind)
    # Central differences, away from the joins of body and tails; -20 lies
    # where the exponential tail has turned into a power one.
    at <- c(-20, -11, -6.3, -2.2, 1.7, 5.4, 10.3, 19)
    at <- at[at > bounds[1] & at < min(bounds[2], max(v))]
    h <- 1e-5
    slope <- (velmora:::to_unit(cbind(at + h), m) -
      velmora:::to_unit(cbind(at - h), m)) / (2 * h)
    expect_equal(velmora:::log_jacobian(cbind(at), m), log(slope[, 1]),
                 tolerance = 1e-5, info = kind)
  }
  # Tails stay finite far past where the map rounds to 0 or 1.
  for (kind in c("lower", "upper", "unbounded")) {
    far <- c(-1e300, -1e20, 1e20, 1e300)
    inside <- far >= velmora:::map_bounds(maps[[kind]][[1]])[1] &
      far <= velmora:::map_bounds(maps[[kind]][[1]])[2]
    lj <- velmora:::log_jacobian(cbind(far), maps[[kind]])
    expect_true(all(is.finite(lj[inside])), info = kind)
    expect_identical(lj[!inside], rep(-Inf, sum(!inside)), info = kind)
    expect_true(all(is.finite(velmora:::from_unit(cbind(c(0, 1)), maps[[kind]]))))
  }
})

test_that("missing, infinite and huge values in newdata", {
  fit <- quick_fit(two_clusters(150L))
  cases <- list(
    # A missing value is integrated out; with an infinite one the density
    # is 0 whatever the missing one holds.
    list(a = NA, b = 0, want = "finite"),
    list(a = NaN, b = 0, want = "finite"),
    list(a = NA, b = Inf, want = -Inf),
    list(a = Inf, b = 0, want = -Inf),
    list(a = 0, b = -Inf, want = -Inf),
    list(a = 1e300, b = -1e300, want = "finite"),
    list(a = 1e-300, b = 5e307, want = "finite")
  )
  pts <- do.call(rbind, lapply(cases, function(cs) data.frame(a = cs$a, b = cs$b)))
  ld <- predict(fit, pts)
  for (i in seq_along(cases)) {
    want <- cases[[i]]$want
    if (identical(want, "finite")) {
      expect_true(is.finite(ld[i]), info = i)
    } else {
      expect_identical(ld[i], want, info = i)
    }
  }
})
