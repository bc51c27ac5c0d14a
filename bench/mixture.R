# The Gaussian-mixture base on its own: how many rows its fit needs, and how
# fast its map and inverse run.
#
# 1. Fit time and held-out mean log density of the mixture base alone
#    against `max_rows`, the number of training rows the fit may use (full
#    covariances, G = 1:9 chosen by BIC). Small real sets use all their rows
#    whatever `max_rows`, so they appear once; the simulated sets have 50000
#    training rows. Each row of the table is the mean over the seeds.
# 2. Seconds of mixture_forward and mixture_inverse on 1e5 x 5 points (or
#    --n rows), with
#    the part fitted to the simulated 5-d set, and the round-trip error.
#
# Run from the package root with velmora installed:
#   Rscript bench/mixture.R                 # both
#   Rscript bench/mixture.R --part=fit      # only 1
#   Rscript bench/mixture.R --part=map      # only 2
#   Rscript bench/mixture.R --part=map --n=1e6
#   Rscript bench/mixture.R --seeds=1:3 --rows=1000,2000,5000,10000

# Results (2-core machine shared with other jobs, load average 6 to 8, so
# seconds are pessimistic and noisy; held-out mean log density, 3 seeds;
# `Rscript bench/mixture.R --part=fit --seeds=1:3`, rows in
# mixture-results.csv):
#
#   max_rows        1000    2000    5000   10000   20000
#   gmix5   s        2.7     9.6    12.8    13.3    18.8
#           loglik -6.290  -6.264  -6.250  -6.246  -6.244
#   gmix10  s        1.5     6.5     7.5     8.0    10.6
#           loglik -10.985 -10.838 -10.775 -10.753 -10.743
#   banana5 s        1.8     6.0    11.9    20.9    39.4
#           loglik -2.046  -1.948  -1.894  -1.880  -1.875
#
# From 5000 to 10000 rows the held-out score gains 0.004 to 0.022 nats for
# at most twice the time; from 10000 to 20000 it gains 0.002 to 0.010 for
# up to twice again. The default is 10000. (faithful, crabs and banknote
# have fewer training rows than any of these and score -4.260, -7.407 and
# -4.432 with 2, 1 and 2.7 components, in 0.1 to 0.2 s.)
#
# `Rscript bench/mixture.R --part=map` (load average 3.5): 1e5 x 5, G = 4:
# forward 0.70 s, inverse 2.52 s (of the forward image) and 2.61 s (of
# uniform draws); max |u - F(F^-1(u))| = 2e-13. With `--n=1e6` (load 6,
# before the forward map took one CDF call per residual instead of two,
# which saved a fifth of its time): forward 15.7 s, inverse 35.1 s and
# 46.1 s, peak resident memory of the whole run 0.8 GB.

suppressPackageStartupMessages(library(velmora))
source(file.path("bench", "internals.R"), local = TRUE)
vi <- velmora_internals(c("fit_mixture_part", "mixture_forward", "mixture_inverse"))
fit_mixture_part <- vi$fit_mixture_part
mixture_forward <- vi$mixture_forward
mixture_inverse <- vi$mixture_inverse

args <- commandArgs(trailingOnly = TRUE)
arg <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1L]) else default
}
part_arg <- arg("part", "both")
seeds <- eval(parse(text = arg("seeds", "1:2")))
max_rows_grid <- as.integer(strsplit(arg("rows", "1000,2000,5000,10000,20000"), ",")[[1]])

# G components in d dimensions, each with its own random rotation and
# axis scales spread over a factor of ten.
rotated_mixture <- function(n, d, G, seed) {
  set.seed(1000 + d)
  means <- matrix(rnorm(G * d, sd = 3), G)
  chol <- lapply(seq_len(G), function(g) {
    q <- qr.Q(qr(matrix(rnorm(d * d), d)))
    q %*% diag(exp(runif(d, log(0.2), log(2))))
  })
  w <- (1:G) / sum(1:G)
  set.seed(seed)
  g <- sample(G, n, replace = TRUE, prob = w)
  z <- matrix(rnorm(n * d), n)
  x <- matrix(0, n, d)
  for (k in seq_len(G)) {
    i <- g == k
    x[i, ] <- sweep(z[i, , drop = FALSE] %*% t(chol[[k]]), 2L, means[k, ], "+")
  }
  x
}

# A curved, non-Gaussian set: a noisy arc in the first two coordinates, the
# others depending on it; a mixture needs many components to follow it.
banana <- function(n, d, seed) {
  set.seed(seed)
  t <- runif(n, -2, 2)
  x <- cbind(t, t^2 + rnorm(n, sd = 0.2))
  for (j in seq_len(d - 2L)) x <- cbind(x, sin(j * t) + rnorm(n, sd = 0.3))
  unname(x)
}

real_sets <- function() {
  out <- list(
    faithful = as.matrix(datasets::faithful),
    crabs = as.matrix(MASS::crabs[, 4:8]),
    banknote = as.matrix(mclust::banknote[, -1])
  )
  lapply(out, unname)
}

score <- function(x, train, max_rows, seed) {
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  part <- fit_mixture_part(x[train, , drop = FALSE], seq_len(ncol(x)),
                           max_rows = max_rows)
  secs <- proc.time()[["elapsed"]] - t0
  ll <- mean(mixture_forward(x[-train, , drop = FALSE], part)$log_det)
  data.frame(seconds = secs, G = length(part$weights), heldout = ll)
}

run_fit <- function() {
  rows <- list()
  for (name in names(sets <- real_sets())) {
    x <- sets[[name]]
    for (seed in seeds) {
      set.seed(seed)
      train <- sample(nrow(x), round(0.7 * nrow(x)))
      rows[[length(rows) + 1L]] <- cbind(
        data = name, n_train = length(train), d = ncol(x), max_rows = NA,
        seed = seed, score(x, train, 1e9, seed)
      )
    }
  }
  sims <- list(
    gmix5 = function(s) rotated_mixture(60000, 5, 4, s),
    gmix10 = function(s) rotated_mixture(60000, 10, 6, s),
    banana5 = function(s) banana(60000, 5, s)
  )
  for (name in names(sims)) {
    for (seed in seeds) {
      x <- sims[[name]](seed)
      train <- seq_len(50000)
      for (m in max_rows_grid) {
        rows[[length(rows) + 1L]] <- cbind(
          data = name, n_train = length(train), d = ncol(x), max_rows = m,
          seed = seed, score(x, train, m, seed)
        )
        r <- rows[[length(rows)]]
        message(sprintf("%s max_rows %d seed %d: %.1f s, G %d, %.4f",
                        name, m, seed, r$seconds, r$G, r$heldout))
      }
    }
  }
  res <- do.call(rbind, rows)
  utils::write.csv(res, file.path("bench", "mixture-results.csv"), row.names = FALSE)
  agg <- stats::aggregate(
    cbind(seconds, G, heldout) ~ data + n_train + d + max_rows,
    data = transform(res, max_rows = ifelse(is.na(max_rows), 0L, max_rows)),
    FUN = mean
  )
  agg <- agg[order(agg$data, agg$max_rows), ]
  print(agg, row.names = FALSE, digits = 4)
}

run_map <- function(n = as.numeric(arg("n", "1e5"))) {
  x <- rotated_mixture(n, 5, 4, 1)
  set.seed(1)
  part <- fit_mixture_part(x, 1:5, max_rows = 5000)
  t_fwd <- system.time(f <- mixture_forward(x, part))[["elapsed"]]
  t_inv <- system.time(b <- mixture_inverse(f$z, part))[["elapsed"]]
  u <- matrix(runif(5 * n), ncol = 5L)
  t_inv_u <- system.time(xu <- mixture_inverse(u, part))[["elapsed"]]
  back <- mixture_forward(xu, part)$z
  cat(sprintf(
    paste0(
      "%g x 5, G = %d: forward %.2f s, inverse %.2f s (of the forward ",
      "image), inverse %.2f s (of uniform draws)\n",
      "max |u - F(F^-1(u))| = %.2e; median |x - F^-1(F(x))| = %.2e\n"
    ),
    n, length(part$weights), t_fwd, t_inv, t_inv_u, max(abs(back - u)),
    stats::median(abs(b - x))
  ))
}

if (part_arg %in% c("both", "fit")) run_fit()
if (part_arg %in% c("both", "map")) run_map()
