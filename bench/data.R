# Data sets shared by the held-out benchmarks (defaults.R, maps.R).
#
# load_data(raw = FALSE) spreads the real data sets over their recording
# cells (see dequantize()); with raw = TRUE they are returned as recorded,
# and `discrete` names the columns that hold whole numbers.

mixture_2d <- function(n) {
  k <- sample(3L, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  mu <- rbind(c(0, 0), c(3, 3), c(-2, 4))
  z <- matrix(stats::rnorm(2L * n), n, 2L)
  z[k == 2L, 2L] <- 0.9 * z[k == 2L, 1L] + sqrt(1 - 0.81) * z[k == 2L, 2L]
  x <- z * c(1, 0.6, 0.4)[k] + mu[k, ]
  colnames(x) <- c("x1", "x2")
  x
}

dens_mixture_2d <- function(x) {
  comp <- function(x, mu, s, rho) {
    a <- (x[, 1] - mu[1]) / s
    b <- (x[, 2] - mu[2]) / s
    exp(-(a^2 - 2 * rho * a * b + b^2) / (2 * (1 - rho^2))) /
      (2 * pi * s^2 * sqrt(1 - rho^2))
  }
  0.5 * comp(x, c(0, 0), 1, 0) + 0.3 * comp(x, c(3, 3), 0.6, 0.9) +
    0.2 * comp(x, c(-2, 4), 0.4, 0)
}

# Five variables: a two-cluster Gaussian pair, a skewed (exponential)
# variable that depends on the cluster, and two independent uniforms.
mixture_5d <- function(n) {
  k <- stats::rbinom(n, 1L, 0.4)
  x <- cbind(
    x1 = stats::rnorm(n, ifelse(k == 1L, 2, -1), 0.7),
    x2 = stats::rnorm(n, ifelse(k == 1L, -1, 1), 0.7),
    x3 = stats::rexp(n, ifelse(k == 1L, 1, 3)),
    x4 = stats::runif(n),
    x5 = stats::runif(n, -2, 2)
  )
  x
}

dens_mixture_5d <- function(x) {
  f <- function(k, p) {
    p * stats::dnorm(x[, 1], if (k) 2 else -1, 0.7) *
      stats::dnorm(x[, 2], if (k) -1 else 1, 0.7) *
      stats::dexp(x[, 3], if (k) 1 else 3)
  }
  (f(TRUE, 0.4) + f(FALSE, 0.6)) * stats::dunif(x[, 4]) *
    stats::dunif(x[, 5], -2, 2)
}

# The real data sets are recorded on a grid (whole minutes, whole counts,
# zeros from the instruments). Held-out points then repeat training values
# exactly, and a density that piles mass on those atoms scores without bound,
# which says nothing about smooth density estimation. Spread every value
# uniformly over its recording cell: the cell width is 1 for a column of whole
# numbers, else the smallest gap between distinct values.
dequantize <- function(x) {
  for (j in seq_len(ncol(x))) {
    v <- x[, j]
    width <- if (all(v == round(v))) 1 else min(diff(sort(unique(v))))
    x[, j] <- v + stats::runif(length(v), -width / 2, width / 2)
  }
  x
}

# `extra` adds two more real data sets (quakes, iris) after the others, so
# that the draws for the first six stay as they were.
load_data <- function(raw = FALSE, extra = FALSE) {
  set.seed(20240601)
  data(GvHD, package = "mclust", envir = environment())
  data(hsct, package = "ks", envir = environment())
  gvhd <- as.matrix(GvHD.pos)
  hsct_x <- as.matrix(hsct[hsct$subject == 5L, 1:4])
  storage.mode(hsct_x) <- "double"
  real <- function(x) {
    x <- as.matrix(x)
    storage.mode(x) <- "double"
    if (raw) {
      whole <- apply(x, 2L, function(v) all(v == round(v)))
      list(x = x, discrete = colnames(x)[whole])
    } else {
      list(x = dequantize(x))
    }
  }
  out <- list(
    faithful = real(faithful),
    geyser = real(MASS::geyser),
    GvHD.pos = real(gvhd[sample(nrow(gvhd), 3000L), ]),
    hsct = real(hsct_x[sample(nrow(hsct_x), 3000L), ]),
    mix2d = list(x = mixture_2d(2000L), density = dens_mixture_2d),
    mix5d = list(x = mixture_5d(3000L), density = dens_mixture_5d)
  )
  if (extra) {
    out$quakes <- real(datasets::quakes)
    out$iris <- real(datasets::iris[, 1:4])
  }
  out
}

split_data <- function(x) {
  set.seed(1L)
  test <- sample(nrow(x), round(nrow(x) / 4))
  list(train = x[-test, , drop = FALSE], test = x[test, , drop = FALSE])
}

