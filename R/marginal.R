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
# of the proposal's component, Gaussian and category choices; further
# coordinates place each point inside the cells of the row's observed
# discrete and recorded values, so that a point costs one evaluation of
# the density rather than a rule over those cells). The lattices are
# nested, each three times the last and holding it, and a row stops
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
  held <- holes_held_cells(object, rp, cell_points)
  k <- holes_dims(rp) + length(held)
  # Points placed inside the held cells too vary more from one to the
  # next: two lattices agreeing by chance is likelier on the smallest, so
  # those rows start on the second.
  sizes <- if (length(held)) holes_sizes[-1L] else holes_sizes
  rules <- nested_cell_rules(k, sizes[1L], length(sizes))
  out <- rep(NA_real_, n)
  active <- seq_len(n)
  # Each row's log of the sum of its weights so far: the lattices are
  # nested, so a finer one adds its new points to the sum.
  total <- rep(-Inf, n)
  last <- rep(NA_real_, n)
  for (level in seq_along(rules)) {
    fresh <- rules[[level]]$points[rules[[level]]$new, , drop = FALSE]
    # Rows in blocks of about 2^17 points.
    per_block <- max(1L, as.integer(131072L %/% nrow(fresh)))
    for (start in seq.int(1L, length(active), by = per_block)) {
      rows <- active[start:min(length(active), start + per_block - 1L)]
      lw <- holes_log_weights(object, rp, x, rows, fresh, cell_points)$log_w
      total[rows] <- log_add_exp(total[rows], log_mean_exp(lw, 2L) + log(nrow(lw)))
    }
    est <- total[active] - log(nrow(rules[[level]]$points))
    out[active] <- est
    before <- last[active]
    done <- level == length(rules) |
      (!is.na(before) & abs(est - before) <= holes_tolerance) |
      (is.infinite(est) & !is.na(before) & is.infinite(before))
    last[active] <- est
    active <- active[!done]
    if (!length(active)) break
  }
  out
}

# Log of exp(a) + exp(b), element by element; -Inf where both are.
log_add_exp <- function(a, b) {
  top <- pmax(a, b)
  out <- top + log(exp(a - top) + exp(b - top))
  out[top == -Inf] <- -Inf
  out
}

# The cell columns whose values a filled row holds (observed ones and
# proposed categories), integrated over their cells by coordinates of the
# same lattice that places the proposal's points: one density evaluation a
# point rather than a rule over the cells at each. Missing counts and
# recorded values are proposed on the line and need no cell. None when the
# user asks for a fixed rule over the cells (`cell_points`).
holes_held_cells <- function(object, rp, cell_points) {
  if (!is.null(cell_points)) {
    return(integer())
  }
  setdiff(which(is_cell_column(object$columns)), rp$mn)
}

# Log of p(x_obs, x) / q(x) at the proposal's points for lattice points `t`
# (N x k, the same for every row, or with `shared = FALSE` N points for
# each row, stacked), for rows `rows` of the pattern's `x`: list(log_w (N x
# rows), points (the filled rows, N per row, in data units)). The lattice's
# coordinates beyond the proposal's place the points inside the held cells.
holes_log_weights <- function(object, rp, x, rows, t, cell_points, shared = TRUE) {
  kp <- holes_dims(rp)
  N <- if (shared) nrow(t) else nrow(t) %/% length(rows)
  pts <- holes_points(rp, rows, t[, seq_len(kp), drop = FALSE], shared)
  p <- x[rep(rows, each = N), , drop = FALSE]
  if (length(rp$mn)) p[, rp$mn] <- pts$numeric
  if (length(rp$mc)) {
    p[, unlist(lapply(rp$blocks, function(b) b$columns))] <- pts$categories
  }
  held <- holes_held_cells(object, rp, cell_points)
  u <- NULL
  if (length(held)) {
    u <- t[, kp + seq_along(held), drop = FALSE]
    if (shared) u <- u[rep(seq_len(N), length(rows)), , drop = FALSE]
  }
  lp <- holes_joint(object, p, rp$mn, cell_points, u)
  list(log_w = matrix(lp - pts$log_q, nrow = N), points = p)
}

# Log of the fitted density at filled rows, as a density in the missing
# numeric columns `mn`. Without a fixed rule over cells (`cell_points`),
# each row is moved to the point `u` (one column per held cell column, in
# the unit interval) of its held cells, and the density there is times the
# cells' volume: its mean over the lattice is the mass of the cells. With
# one, predict() integrates over all cells by that rule; it gives a count's
# mass over its cell, and the mass over the cell's width is the mean
# density there.
holes_joint <- function(object, p, mn, cell_points, u = NULL) {
  columns <- object$columns
  out <- numeric(nrow(p))
  block <- max(1L, as.integer(65536L %/% ncol(p)))
  if (!is.null(cell_points)) {
    mass <- mn[is_mass_column(columns[mn])]
    steps <- vapply(columns[mass], function(col) col$step, numeric(1))
    for (start in seq(1L, nrow(p), by = block)) {
      at <- start:min(nrow(p), start + block - 1L)
      out[at] <- predict_chunk(object, p[at, , drop = FALSE], cell_points)
    }
    return(out - sum(log(steps)))
  }
  held <- setdiff(which(is_cell_column(columns)), mn)
  if (length(held)) {
    layout <- cell_layout(p, columns, held)
    p <- layout$points
    for (i in seq_along(held)) {
      p[, held[i]] <- p[, held[i]] + layout$width[, i] * (u[, i] - 0.5)
    }
  }
  for (start in seq(1L, nrow(p), by = block)) {
    at <- start:min(nrow(p), start + block - 1L)
    out[at] <- model_log_density(object, p[at, , drop = FALSE])
  }
  # A floor is the lower edge of a cell, so moving inside held cells
  # crosses none.
  out + cell_log_volume(columns, held) + floor_log_weight(object, p)
}
