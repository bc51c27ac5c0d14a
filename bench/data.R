# The data sets of the held-out benchmarks, from one loader.
#
#   bench_data("held_out")   faithful, geyser, GvHD.pos, hsct, mix2d, mix5d
#                            (defaults.R, raw.R); extra = TRUE adds quakes
#                            and iris after them
#   bench_data("accuracy")   the first four, banknote, thyroid, diabetes,
#                            quakes, crabs, unicef, iris, cats, pima, wdbc,
#                            and the simulated mix2d, gmix4d, mix5d, gmix5d,
#                            gmix10d (accuracy.R, whiten.R)
#   bench_data("average")    the same ten real sets and the simulated gm5,
#                            gm10 (average.R)
#
# Every collection draws from the same seed in the same order, so a data set
# holds the same rows in every collection that has it, and the draws are those
# the recorded figures in bench/README.md were measured on.
#
# Each data set is a list:
#   x         the rows to fit: real data spread over their recording cells
#             (see spread()), simulated data as drawn;
#   recorded  real data as recorded (the same rows as x);
#   raw       real data with the whole-number columns as recorded and the
#             others spread;
#   discrete  real data: whether each column holds whole numbers only;
#   step      real data: the recording step of each column (cell_width());
#   density   simulated data: the true density, a function of a matrix;
#   kind      "real" or "simulated".

# ---- simulated data ------------------------------------------------------------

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
  cbind(
    x1 = stats::rnorm(n, ifelse(k == 1L, 2, -1), 0.7),
    x2 = stats::rnorm(n, ifelse(k == 1L, -1, 1), 0.7),
    x3 = stats::rexp(n, ifelse(k == 1L, 1, 3)),
    x4 = stats::runif(n),
    x5 = stats::runif(n, -2, 2)
  )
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

# A mixture of correlated Gaussians in d variables. Each component has its
# own random rotation and axis scales from 0.1 to 1.5, so the components are
# elongated along oblique directions: where a partition of the axes has the
# hardest time.
gauss_mixture <- function(d, k, seed) {
  set.seed(seed)
  comps <- lapply(seq_len(k), function(i) {
    q <- qr.Q(qr(matrix(stats::rnorm(d * d), d)))
    scales <- exp(seq(log(0.1), log(1.5), length.out = d))[sample(d)]
    sigma <- q %*% diag(scales^2, d) %*% t(q)
    list(mu = stats::rnorm(d, sd = 2), chol = chol(sigma))
  })
  list(weights = rep(1 / k, k), comps = comps, d = d)
}

r_gauss_mixture <- function(n, m) {
  k <- sample(length(m$weights), n, replace = TRUE, prob = m$weights)
  x <- matrix(0, n, m$d)
  for (i in seq_along(m$comps)) {
    rows <- which(k == i)
    z <- matrix(stats::rnorm(length(rows) * m$d), length(rows), m$d)
    x[rows, ] <- z %*% m$comps[[i]]$chol + rep(m$comps[[i]]$mu, each = length(rows))
  }
  colnames(x) <- paste0("x", seq_len(m$d))
  x
}

d_gauss_mixture <- function(x, m) {
  logs <- vapply(seq_along(m$comps), function(i) {
    cmp <- m$comps[[i]]
    z <- backsolve(cmp$chol, t(x) - cmp$mu, transpose = TRUE)
    log(m$weights[i]) - 0.5 * colSums(z^2) - sum(log(diag(cmp$chol))) -
      0.5 * m$d * log(2 * pi)
  }, numeric(nrow(x)))
  logs <- matrix(logs, nrow(x))
  top <- apply(logs, 1L, max)
  exp(top) * rowSums(exp(logs - top))
}

# Equal-weight Gaussian components with banded correlation rho^|i - j| and
# a common variance per component (the mixtures of average.R).
banded_mixture <- function(n, means, sds, rho) {
  d <- ncol(means)
  cov_of <- function(c) sds[c] * (rho[c]^abs(outer(1:d, 1:d, "-")))
  k <- sample(nrow(means), n, replace = TRUE)
  x <- matrix(0, n, d)
  for (c in seq_len(nrow(means))) {
    rows <- which(k == c)
    x[rows, ] <- matrix(stats::rnorm(length(rows) * d), ncol = d) %*% chol(cov_of(c)) +
      rep(means[c, ], each = length(rows))
  }
  colnames(x) <- paste0("x", seq_len(d))
  density <- function(x) {
    dens <- 0
    for (c in seq_len(nrow(means))) {
      r <- chol(cov_of(c))
      q <- backsolve(r, t(x) - means[c, ], transpose = TRUE)
      dens <- dens + exp(-colSums(q^2) / 2 - sum(log(diag(r))) - d / 2 * log(2 * pi)) /
        nrow(means)
    }
    dens
  }
  list(x = x, density = density, kind = "simulated")
}

simulated <- function(x, density) list(x = x, density = density, kind = "simulated")

# ---- real data -------------------------------------------------------------------

# Real data are recorded on a grid (whole minutes, counts, 0.1 mm). Held-out
# rows then repeat training values exactly, and a density that piles mass on
# those atoms scores without bound, which says nothing about smooth density
# estimation. Spread every value uniformly over its recording cell: the cell
# width is 1 for a column of whole numbers, else the smallest gap between
# distinct values. For a cell of width 1 the spread density equals the mass of
# the cell, so a model that declares the whole-number columns discrete and
# returns log(mass x density) is scored on the same scale.
cell_width <- function(v) {
  if (all(v == round(v))) 1 else min(diff(sort(unique(v))))
}

spread <- function(x) {
  for (j in seq_len(ncol(x))) {
    width <- cell_width(x[, j])
    x[, j] <- x[, j] + stats::runif(nrow(x), -width / 2, width / 2)
  }
  x
}

# At most `n_max` rows are kept, drawn before the spreading.
real_set <- function(x, n_max = 3000L) {
  x <- as.matrix(x)
  storage.mode(x) <- "double"
  if (nrow(x) > n_max) x <- x[sample(nrow(x), n_max), , drop = FALSE]
  s <- spread(x)
  whole <- apply(x, 2L, function(v) all(v == round(v)))
  raw <- s
  raw[, whole] <- x[, whole]
  list(x = s, recorded = x, raw = raw, discrete = whole,
       step = apply(x, 2L, cell_width), kind = "real")
}

# ---- the loader ----------------------------------------------------------------

bench_data <- function(collection = c("held_out", "accuracy", "average"),
                       extra = FALSE) {
  collection <- match.arg(collection)
  env <- environment()
  utils::data(GvHD, banknote, thyroid, diabetes, wdbc, package = "mclust", envir = env)
  utils::data(hsct, unicef, package = "ks", envir = env)
  set.seed(20240601)
  out <- list(
    faithful = real_set(datasets::faithful),
    geyser = real_set(MASS::geyser),
    GvHD.pos = real_set(GvHD.pos),
    hsct = real_set(hsct[hsct$subject == 5L, 1:4])
  )
  if (collection == "held_out") {
    out$mix2d <- simulated(mixture_2d(2000L), dens_mixture_2d)
    out$mix5d <- simulated(mixture_5d(3000L), dens_mixture_5d)
    if (extra) {
      out$quakes <- real_set(datasets::quakes)
      out$iris <- real_set(datasets::iris[, 1:4])
    }
    return(out)
  }
  out$banknote <- real_set(banknote[, -1])
  out$thyroid <- real_set(thyroid[, -1])
  out$diabetes <- real_set(diabetes[, -1])
  out$quakes <- real_set(datasets::quakes)
  out$crabs <- real_set(MASS::crabs[, c("FL", "RW", "CL", "CW", "BD")])
  out$unicef <- real_set(unicef)
  if (collection == "average") {
    out$gm5 <- banded_mixture(
      3000L, rbind(rep(0, 5), rep(2, 5), c(-2, 2, -2, 2, -2)),
      c(1, 0.5, 0.7), c(0.6, -0.3, 0.8)
    )
    out$gm10 <- banded_mixture(
      4000L, rbind(rep(0, 10), rep(c(2, -1), 5), rep(c(-1, 1.5), 5)),
      c(1, 0.6, 0.8), c(0.8, 0.5, 0.9)
    )
    return(out)
  }
  set.seed(20240602)
  out$mix2d <- simulated(mixture_2d(2000L), dens_mixture_2d)
  out$mix5d <- simulated(mixture_5d(3000L), dens_mixture_5d)
  g5 <- gauss_mixture(5L, 3L, 11L)
  set.seed(20240603)
  out$gmix5d <- simulated(r_gauss_mixture(3000L, g5), function(x) d_gauss_mixture(x, g5))
  g10 <- gauss_mixture(10L, 4L, 12L)
  set.seed(20240604)
  out$gmix10d <- simulated(r_gauss_mixture(4000L, g10), function(x) d_gauss_mixture(x, g10))
  # Added later, after every earlier draw, so that the sets above keep their
  # rows. Real sets whose structure is a few elliptical clusters, where a
  # Gaussian mixture should do well: the three species of iris; the two
  # sexes of cats, elongated along body weight; the two groups (diabetic
  # or not) of the Pima women, in seven measurements with five of them
  # whole numbers; the benign and malignant cells of wdbc, in the six mean
  # measurements that are not functions of one another (perimeter and area
  # follow from the radius).
  set.seed(20240605)
  out$iris <- real_set(datasets::iris[, 1:4])
  out$cats <- real_set(MASS::cats[, c("Bwt", "Hwt")])
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  out$pima <- real_set(pima[, setdiff(names(pima), "type")])
  out$wdbc <- real_set(wdbc[, c("Radius_mean", "Texture_mean", "Smoothness_mean",
                                "Compactness_mean", "Symmetry_mean", "Fractaldim_mean")])
  g4 <- gauss_mixture(4L, 3L, 13L)
  set.seed(20240606)
  out$gmix4d <- simulated(r_gauss_mixture(3000L, g4), function(x) d_gauss_mixture(x, g4))
  # Real sets first, then the simulated ones by dimension.
  sims <- c("mix2d", "gmix4d", "mix5d", "gmix5d", "gmix10d")
  out[c(setdiff(names(out), sims), sims)]
}

# ---- splits ----------------------------------------------------------------------

# A quarter of the rows held out, the same rows for every method and for
# every form of a data set with the same number of rows.
split_rows <- function(n) {
  set.seed(1L)
  sort(sample(n, round(n / 4)))
}

split_data <- function(x) {
  test <- split_rows(nrow(x))
  list(train = x[-test, , drop = FALSE], test = x[test, , drop = FALSE])
}

# Contingency tables shipped with R and MASS, for the benchmarks of
# categorical columns (table.R, table_synthpop.R).
bench_tables <- function() {
  list(
    HairEyeColor = HairEyeColor, UCBAdmissions = UCBAdmissions,
    Titanic = Titanic, occupationalStatus = occupationalStatus,
    esoph = xtabs(ncases + ncontrols ~ agegp + alcgp + tobgp, esoph),
    housing = xtabs(Freq ~ Sat + Infl + Type + Cont, MASS::housing),
    caith = as.matrix(MASS::caith)
  )
}

# A contingency table as one row per counted case, one factor per margin.
bench_table_rows <- function(tab) {
  d <- as.data.frame(as.table(tab))
  d <- d[rep(seq_len(nrow(d)), d$Freq), names(d) != "Freq", drop = FALSE]
  rownames(d) <- NULL
  d
}

# The tables of the tie benchmarks (ties.R, tie_holes.R): a measurement, a
# logical that is its threshold and two more columns; and MASS's birthwt
# with race a factor and its 0/1 columns logical (low is bwt < 2500).
tie_threshold_table <- function(n, seed) {
  set.seed(seed)
  x <- stats::rnorm(n, 10, 2)
  data.frame(x = x, flag = x > 11, y = 0.5 * x + stats::rnorm(n), z = stats::rexp(n))
}

tie_birthwt <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
  for (v in c("low", "smoke", "ht", "ui")) bw[[v]] <- bw[[v]] == 1L
  bw
}
