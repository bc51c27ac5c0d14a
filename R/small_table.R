# The base of a table too small to score bases on: one Gaussian stacked
# with Gaussian kernel estimates, written as one mixture part.
#
# Below `base_min_rows` rows the folds of "auto" hold too few rows to tell
# the bases apart, and the trees, which need `min_obs` rows a leaf, find
# few of the links between columns. One Gaussian carries the linear links;
# a kernel estimate (one Gaussian per row, equal weights, a shared bandwidth
# matrix) also follows a curve or a cluster that one Gaussian smooths over.
# Neither wins everywhere on a few dozen rows: a row far out in the tails
# keeps more density under the Gaussian, a row on a tight bend under narrow
# kernels, and the trees on top sharpen a wide base better than they widen
# a narrow one. So the part is the stack
#   w_0 Gaussian + sum_b w_b kernels(c_b^2 H),
# H the normal-scale bandwidth matrix (4 / (n (d + 2)))^(2 / (d + 4)) S, S
# the rows' covariance, and c_b the multipliers `small_table_widths`. The
# weights maximise the leave-one-out log density of the rows, which every
# member gives in closed form (the Gaussian fitted to the other rows, the
# kernels of the other rows, a row's own dropped), by EM over the weights
# alone. Members whose weight ends below `small_table_min_weight` are
# dropped and the others rescaled; with the Gaussian alone left, the part
# is the one Gaussian it was before.
#
# The part is an ordinary mixture part (weights, means, chol), so its
# Rosenblatt map, draws, margins and conditionals are the mixture layer's;
# it adds no stored field. No random numbers are drawn.

# The mixture part of the stack on the columns `columns` of `x` (rows
# spread in their cells, finite).
fit_small_table_part <- function(x, columns) {
  gaussian <- fit_mixture_part(x, columns, G = 1L)
  xs <- unname(x[, columns, drop = FALSE])
  storage.mode(xs) <- "double"
  n <- nrow(xs)
  H <- small_table_bandwidth(xs)
  if (is.null(H)) {
    return(gaussian)
  }
  widths <- small_table_widths
  loo <- cbind(small_table_gaussian_loo(xs), vapply(
    widths, function(c) small_table_kernel_loo(xs, c^2 * H), numeric(n)
  ))
  w <- stack_weights(loo)
  w[w < small_table_min_weight] <- 0
  if (!any(w[-1L] > 0)) {
    return(gaussian)
  }
  w <- w / sum(w)
  weights <- if (w[1L] > 0) w[1L]
  means <- if (w[1L] > 0) gaussian$means
  chol <- if (w[1L] > 0) gaussian$chol else list()
  for (b in which(w[-1L] > 0)) {
    weights <- c(weights, rep(w[b + 1L] / n, n))
    means <- rbind(means, xs)
    chol <- c(chol, rep(list(unname(t(base::chol(widths[b]^2 * H)))), n))
  }
  gaussian$weights <- weights / sum(weights)
  gaussian$means <- means
  gaussian$chol <- chol
  gaussian
}

# The weights of the columns of `loo` (log densities, one row per row of
# the data, one column per member) whose mixture has the highest mean log
# density: EM from equal weights, to a change below 1e-8.
stack_weights <- function(loo) {
  loo[!is.finite(loo)] <- -.Machine$double.xmax
  m <- ncol(loo)
  w <- rep(1 / m, m)
  shifted <- exp(loo - apply(loo, 1L, max))
  for (i in seq_len(small_table_em_steps)) {
    r <- shifted * rep(w, each = nrow(loo))
    r <- r / rowSums(r)
    now <- colMeans(r)
    done <- max(abs(now - w)) < 1e-8
    w <- now
    if (done) break
  }
  w
}

# The normal-scale bandwidth matrix of the rows `xs`, with the mixture's
# ridge; NULL when it is not positive definite (collinear columns).
small_table_bandwidth <- function(xs) {
  n <- nrow(xs)
  k <- ncol(xs)
  S <- stats::cov(xs)
  scale2 <- diag(S)
  scale2[!(scale2 > 0)] <- 1
  H <- (4 / (n * (k + 2)))^(2 / (k + 4)) * S + diag(mixture_ridge * scale2, k)
  ok <- tryCatch({
    base::chol(H)
    TRUE
  }, error = function(e) FALSE)
  if (ok) H else NULL
}

# Log density of each row under the Gaussian of the other rows' moments,
# fitted as the one-Gaussian part is (maximum likelihood, the mixture's
# ridge).
small_table_gaussian_loo <- function(xs) {
  n <- nrow(xs)
  vapply(seq_len(n), function(i) {
    part <- tryCatch(fit_mixture_part(xs[-i, , drop = FALSE], seq_len(ncol(xs)), G = 1L),
                     error = function(e) NULL)
    if (is.null(part)) {
      return(-Inf)
    }
    mixture_log_density(xs[i, , drop = FALSE], part)
  }, numeric(1))
}

# Log density of each row under the kernels of the other rows (bandwidth
# matrix `H`).
small_table_kernel_loo <- function(xs, H) {
  n <- nrow(xs)
  k <- ncol(xs)
  l <- t(base::chol(H))
  # Squared Mahalanobis distances between all pairs: the rows whitened by
  # the bandwidth, then the Gram matrix.
  white <- t(forwardsolve(l, t(xs)))
  sq <- rowSums(white^2)
  d2 <- pmax(outer(sq, sq, "+") - 2 * tcrossprod(white), 0)
  log_k <- -0.5 * d2 - sum(log(diag(l))) - k / 2 * log(2 * pi)
  diag(log_k) <- -Inf
  top <- apply(log_k, 1L, max)
  top + log(rowSums(exp(log_k - top))) - log(n - 1)
}
