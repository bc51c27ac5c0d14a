# Log densities of rows with missing values: the observed columns' joint,
# the missing ones integrated out under the fitted density.
#
# Each pattern of missing columns is integrated on its own. With only
# categories missing and at most `holes_enumerate` combinations of them,
# the sum over the combinations is exact (each combination's mass is
# integrated over its cells as predict() does). Otherwise the integral is
# the mean of p(x_obs, x) / q(x) over points of the proposal q of
# holes_proposal.R, placed by rank-1 lattices of `holes_sizes` points
# (quasi-Monte Carlo: the lattice coordinates pass through the inverse CDF
# of the proposal's component, Gaussian and category choices). The lattices
# are nested, each three times the last and holding it, and a row stops
# once two successive ones agree within `holes_tolerance` nats; the last
# one is taken as it is. On the cases of the package's tests and of
# bench/holes.R this stays within 0.05 nats of a fine numerical integral.

holes_enumerate <- 256L
holes_sizes <- c(128L, 384L, 1152L, 3456L)
holes_tolerance <- 0.01

# The log density of the rows of `x` (double matrix in the fitted column
# order, codes for coded columns, NA where missing), each row's missing
# columns integrated out; NA for rows with nothing observed.
holes_log_density <- function(object, x, cell_points = NULL) {
  n <- nrow(x)
  out <- rep(NA_real_, n)
  if (n == 0L) {
    return(out)
  }
  miss <- is.na(x)
  n_miss <- rowSums(miss)
  full <- which(n_miss == 0L)
  if (length(full)) {
    out[full] <- predict_chunk(object, x[full, , drop = FALSE], cell_points)
  }
  some <- which(n_miss > 0L & n_miss < ncol(x))
  # An infinite observed value has density 0 whatever the holes hold.
  infinite <- some[rowSums(is.infinite(x[some, , drop = FALSE])) > 0L]
  out[infinite] <- -Inf
  some <- setdiff(some, infinite)
  if (!length(some)) {
    return(out)
  }
  prop <- holes_model_proposal(object)
  for (rows in holes_patterns(miss, some)) {
    out[rows] <- holes_pattern_log_density(object, prop, x[rows, , drop = FALSE],
                                           cell_points)
  }
  out
}

# Rows `rows` grouped by their pattern of missing columns.
holes_patterns <- function(miss, rows) {
  key <- row_groups(miss[rows, , drop = FALSE] * 1)
  unname(split(rows, key))
}

# TRUE when the holes of a row proposal `rp` are categories alone, few
# enough to sum over exactly.
holes_enumerable <- function(rp) {
  !length(rp$mn) && length(rp$blocks) == 1L &&
    nrow(rp$blocks[[1L]]$codes) <= holes_enumerate
}

# The log densities of the rows `x` completed by every combination of
# codes of an enumerable proposal `rp`: a K x n matrix, one column a row.
holes_enumerated <- function(object, rp, x, cell_points) {
  codes <- rp$blocks[[1L]]$codes
  K <- nrow(codes)
  n <- nrow(x)
  p <- x[rep(seq_len(n), each = K), , drop = FALSE]
  p[, rp$mc] <- codes[rep(seq_len(K), n), ]
  matrix(predict_chunk(object, p, cell_points), nrow = K)
}

holes_pattern_log_density <- function(object, prop, x, cell_points) {
  rp <- holes_row_proposal(prop, x)
  n <- nrow(x)
  if (holes_enumerable(rp)) {
    lp <- holes_enumerated(object, rp, x, cell_points)
    return(log_mean_exp(lp, 2L) + log(nrow(lp)))
  }
  k <- holes_dims(rp)
  rules <- nested_cell_rules(k, holes_sizes[1L], length(holes_sizes))
  out <- rep(NA_real_, n)
  active <- seq_len(n)
  kept <- vector("list", n)
  last <- rep(NA_real_, n)
  for (level in seq_along(rules)) {
    fresh <- rules[[level]]$points[rules[[level]]$new, , drop = FALSE]
    lw <- holes_log_weights(object, rp, x, active, fresh, cell_points)$log_w
    done <- logical(length(active))
    for (i in seq_along(active)) {
      r <- active[i]
      kept[[r]] <- c(kept[[r]], lw[, i])
      est <- log_mean_exp(matrix(kept[[r]], ncol = 1L), 2L)
      out[r] <- est
      done[i] <- level == length(rules) ||
        (!is.na(last[r]) && abs(est - last[r]) <= holes_tolerance) ||
        (is.infinite(est) && is.infinite(last[r]))
      last[r] <- est
    }
    active <- active[!done]
    if (!length(active)) break
  }
  out
}

# Log of p(x_obs, x) / q(x) at the proposal's points for lattice points `t`
# (N x k), for rows `rows` of the pattern's `x`: list(log_w (N x rows),
# points (the filled rows, N per row, in data units)).
holes_log_weights <- function(object, rp, x, rows, t, cell_points) {
  N <- nrow(t)
  p <- x[rep(rows, each = N), , drop = FALSE]
  log_q <- numeric(N * length(rows))
  for (i in seq_along(rows)) {
    at <- (i - 1L) * N + seq_len(N)
    pts <- holes_points(rp, rows[i], t)
    if (length(rp$mn)) p[at, rp$mn] <- pts$numeric
    if (length(rp$mc)) {
      p[at, unlist(lapply(rp$blocks, function(b) b$columns))] <- pts$categories
    }
    log_q[at] <- pts$log_q
  }
  lp <- holes_joint(object, p, rp$mn, cell_points)
  list(log_w = matrix(lp - log_q, nrow = N), points = p)
}

# Log of the fitted density at filled rows, as a density in the missing
# numeric columns `mn`: predict() gives a count's mass over its cell, and
# the mass over the cell's width is the mean density there.
holes_joint <- function(object, p, mn, cell_points) {
  mass <- mn[is_mass_column(object$columns[mn])]
  steps <- vapply(object$columns[mass], function(col) col$step, numeric(1))
  out <- numeric(nrow(p))
  block <- max(1L, as.integer(65536L %/% ncol(p)))
  for (start in seq(1L, nrow(p), by = block)) {
    at <- start:min(nrow(p), start + block - 1L)
    out[at] <- predict_chunk(object, p[at, , drop = FALSE], cell_points)
  }
  out - sum(log(steps))
}
