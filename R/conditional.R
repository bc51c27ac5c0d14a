# Draws of the missing values of rows given their observed ones, from the
# fitted density's conditional.
#
# - Only categories missing, at most `holes_enumerate` combinations: the
#   conditional over the combinations is computed exactly (each one's mass
#   integrated over its cells) and sampled.
# - One numeric column missing: inverse transform. The row's conditional
#   is tabulated on the midpoints of `holes_grid` equal cells of the CDF of a
#   Gaussian matched to the proposal (holes_proposal.R), the density in that
#   CDF's coordinate taken as constant inside each cell; a draw picks a cell
#   by its mass and a uniform point inside it, and maps it back.
# - Otherwise sampling importance resampling: `holes_resample` points of the
#   proposal (a rank-1 lattice shifted at random for each row), weighed by
#   p / q, and the draws picked among them with replacement in proportion to
#   their weights. holes_draw() reports each row's effective sample size,
#   (sum w)^2 / sum w^2, as the attribute "ess".

holes_grid <- 1024L
holes_resample <- 1152L

# `m` completions of the rows of `x` (double matrix in fitted column order,
# NA where missing), drawn from R's current stream: a list of m matrices
# like `x` with the holes filled in data units (values of cell columns
# inside their cells; decode them for the column's values).
holes_draw <- function(object, x, m, cell_points = NULL,
                       resample = holes_resample) {
  n <- nrow(x)
  out <- rep(list(x), m)
  ess <- rep(NA_real_, n)
  miss <- is.na(x)
  n_miss <- rowSums(miss)
  empty <- which(n_miss == ncol(x))
  if (length(empty)) {
    draws <- weighted_simulate(object, length(empty) * m)
    for (i in seq_len(m)) {
      out[[i]][empty, ] <- draws[(i - 1L) * length(empty) + seq_along(empty), ]
    }
  }
  some <- which(n_miss > 0L & n_miss < ncol(x))
  if (length(some)) {
    prop <- holes_model_proposal(object)
    for (rows in holes_patterns(miss, some)) {
      filled <- holes_pattern_draw(object, prop, x[rows, , drop = FALSE], m,
                                   cell_points, resample)
      for (i in seq_len(m)) out[[i]][rows, ] <- filled$draws[[i]]
      ess[rows] <- filled$ess
    }
  }
  attr(out, "ess") <- ess
  out
}

holes_pattern_draw <- function(object, prop, x, m, cell_points, resample) {
  rp <- holes_row_proposal(prop, x)
  n <- nrow(x)
  draws <- rep(list(x), m)
  ess <- rep(NA_real_, n)
  if (holes_enumerable(rp)) {
    codes <- rp$blocks[[1L]]$codes
    lp <- holes_enumerated(object, rp, x, cell_points)
    for (r in seq_len(n)) {
      pick <- holes_pick(lp[, r], m)
      for (i in seq_len(m)) draws[[i]][r, rp$mc] <- codes[pick[i], ]
    }
    return(list(draws = draws, ess = ess))
  }
  if (length(rp$mn) == 1L && !length(rp$blocks)) {
    return(holes_draw_line(object, rp, x, m, cell_points))
  }
  held <- holes_held_cells(object, rp, cell_points)
  k <- holes_dims(rp) + length(held)
  rule <- cell_rule(k, resample)
  N <- nrow(rule)
  # Rows in blocks of about 2^16 points, each row's lattice shifted at
  # random.
  per_block <- max(1L, as.integer(65536L %/% N))
  for (start in seq.int(1L, n, by = per_block)) {
    rows <- start:min(n, start + per_block - 1L)
    shift <- matrix(stats::runif(length(rows) * k), ncol = k, byrow = TRUE)
    t <- (rule[rep(seq_len(N), length(rows)), , drop = FALSE] +
            shift[rep(seq_along(rows), each = N), , drop = FALSE]) %% 1
    lw <- holes_log_weights(object, rp, x, rows, t, cell_points, shared = FALSE)
    for (i in seq_along(rows)) {
      r <- rows[i]
      l <- lw$log_w[, i]
      pick <- holes_pick(l, m)
      w <- exp(l - max(l))
      ess[r] <- sum(w)^2 / sum(w^2)
      for (j in seq_len(m)) draws[[j]][r, ] <- lw$points[(i - 1L) * N + pick[j], ]
    }
  }
  list(draws = draws, ess = ess)
}

# `m` indices drawn with probabilities proportional to exp(log_w); uniform
# when no weight is positive (a row the model gives no density).
holes_pick <- function(log_w, m) {
  ok <- is.finite(log_w)
  if (!any(ok)) {
    return(sample.int(length(log_w), m, replace = TRUE))
  }
  w <- numeric(length(log_w))
  w[ok] <- exp(log_w[ok] - max(log_w[ok]))
  sample.int(length(w), m, replace = TRUE, prob = w)
}

# The one-dimensional Gaussian of the row's proposal: the moments of its
# conditional components (the wide one left out), the sd widened again.
holes_line_gaussian <- function(rp, r) {
  comps <- rp$components[-length(rp$components)]
  w <- vapply(comps, function(c) c$weights[r], numeric(1))
  w <- w / sum(w)
  mu <- vapply(comps, function(c) c$means[r, 1L], numeric(1))
  s2 <- vapply(comps, function(c) c$chol[1L, 1L]^2, numeric(1))
  mean <- sum(w * mu)
  sd <- sqrt(max(sum(w * (s2 + mu^2)) - mean^2, min(s2)))
  c(mean = mean, sd = holes_widen * sd)
}

# Inverse transform along the one missing numeric column of every row.
holes_draw_line <- function(object, rp, x, m, cell_points) {
  n <- nrow(x)
  j <- rp$mn
  N <- holes_grid
  t <- (seq_len(N) - 0.5) / N
  g <- vapply(seq_len(n), function(r) holes_line_gaussian(rp, r), numeric(2))
  p <- x[rep(seq_len(n), each = N), , drop = FALSE]
  p[, j] <- rep(g[1L, ], each = N) + rep(g[2L, ], each = N) * stats::qnorm(t)
  # On the CDF's coordinate the density is p(x) dx/dt = p(x) / phi(x).
  # The held cells at a random point of each: the table of the
  # conditional is then that of the cells' mass, point by point in
  # expectation, one density evaluation per point.
  held <- holes_held_cells(object, rp, cell_points)
  u <- if (length(held)) matrix(stats::runif(nrow(p) * length(held)), ncol = length(held))
  lp <- holes_joint(object, p, j, cell_points, u) -
    stats::dnorm(p[, j], rep(g[1L, ], each = N), rep(g[2L, ], each = N), log = TRUE)
  lp <- matrix(lp, nrow = N)
  draws <- rep(list(x), m)
  # A cell of the table across the column's floor is drawn only above it.
  floor_at <- column_floor(object, object$var_names[j])
  for (r in seq_len(n)) {
    cell <- holes_pick(lp[, r], m)
    r_u <- stats::runif(m)
    u <- (cell - 1 + r_u) / N
    if (is.finite(floor_at)) {
      low <- pmax((cell - 1) / N, stats::pnorm(floor_at, g[1L, r], g[2L, r]))
      u <- pmin(low + (cell / N - low) * r_u, cell / N)
    }
    v <- g[1L, r] + g[2L, r] * stats::qnorm(u)
    v <- pmin(pmax(v, object$support[j, 1L], floor_at), object$support[j, 2L])
    for (i in seq_len(m)) draws[[i]][r, j] <- v[i]
  }
  list(draws = draws, ess = rep(NA_real_, n))
}
