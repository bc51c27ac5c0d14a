# The whitening layer: before the per-variable maps, the continuous
# unbounded variables may be centred, rotated onto their principal axes and
# scaled to unit variance. Trees split along coordinate axes, so a density
# whose mass lies along a slanted direction needs many small boxes to follow
# it; after the rotation the same density is close to axis-aligned.
#
# A whitening part is stored as plain numbers: `columns` (positions of the
# whitened variables), `centre`, `rotation` (orthonormal, one principal axis
# per column) and `scale` (the standard deviation along each axis), so that
#   z = ((x - centre) %*% rotation) / scale
#   x = (z * scale) %*% t(rotation) + centre
# and the log determinant of dz/dx is -sum(log(scale)).

fit_whitening <- function(x, columns) {
  z <- x[, columns, drop = FALSE]
  centre <- colMeans(z)
  zc <- sweep(z, 2L, centre)
  cov <- crossprod(zc) / max(nrow(z) - 1L, 1L)
  eig <- eigen(cov, symmetric = TRUE)
  values <- eig$values
  top <- max(values, 0)
  values <- if (top > 0) pmax(values, top * whiten_floor) else rep(1, length(values))
  vectors <- eig$vectors
  # Eigenvectors are defined up to sign; fix it (largest entry positive) so
  # that the map does not depend on the linear algebra library.
  k <- ncol(vectors)
  lead <- vectors[cbind(max.col(t(abs(vectors)), "first"), seq_len(k))]
  vectors <- sweep(vectors, 2L, ifelse(lead < 0, -1, 1), "*")
  list(
    type = "whiten",
    columns = as.integer(columns),
    centre = unname(centre),
    rotation = unname(vectors),
    scale = sqrt(values)
  )
}

whiten_forward <- function(x, part) {
  cols <- part$columns
  z <- sweep(x[, cols, drop = FALSE], 2L, part$centre) %*% part$rotation
  x[, cols] <- sweep(z, 2L, part$scale, "/")
  list(z = x, log_det = -sum(log(part$scale)))
}

whiten_inverse <- function(z, part) {
  cols <- part$columns
  x <- sweep(z[, cols, drop = FALSE], 2L, part$scale, "*") %*% t(part$rotation)
  z[, cols] <- sweep(x, 2L, part$centre, "+")
  z
}

# The principal axes, named PC1, PC2, ..., replace the whitened variables.
whiten_coord_names <- function(var_names, part) {
  var_names[part$columns] <- paste0("PC", seq_along(part$columns))
  var_names
}

# Importance found along principal axes, shared out to the variables by
# their squared loadings; each axis's loadings sum to one, so the total is
# kept.
whiten_importance <- function(importance, part) {
  cols <- part$columns
  importance[cols] <- as.vector(part$rotation^2 %*% importance[cols])
  importance
}

whiten_validate <- function(part, ctx) {
  d <- ctx$n_vars
  cols <- part$columns
  k <- length(cols)
  if (k < 1L || !is_numbers(cols, k) || !all(cols %in% seq_len(d)) ||
      anyDuplicated(cols)) {
    return(paste0("`columns` must be distinct positions among the ", d, " variables"))
  }
  if (!is_numbers(part$centre, k)) {
    return(paste0("`centre` must hold ", k, " finite numbers"))
  }
  if (!is_numbers(part$scale, k) || !all(part$scale > 0)) {
    return(paste0("`scale` must hold ", k, " positive numbers"))
  }
  r <- part$rotation
  if (!is.matrix(r) || !identical(dim(r), c(k, k)) || !is_numbers(r, k * k)) {
    return(sprintf("`rotation` must be a finite %d x %d matrix", k, k))
  }
  # A rotation must be orthonormal for -sum(log(scale)) to be its log
  # determinant; fits write it to rounding.
  if (max(abs(crossprod(r) - diag(k))) > 1e-6) {
    return("`rotation` must be orthonormal")
  }
  if (any(ctx$coded[cols])) {
    return("`columns` must not hold categorical columns: a rotated cell is no cell")
  }
  NULL
}

# A principal axis is no variable; it is named by the variables that load on
# it most, as many (up to two) as carry 80% of its squared loadings, with
# "..." when those two carry less.
whiten_label <- function(part, var_names) {
  cols <- part$columns
  loading <- part$rotation^2
  labels <- vapply(seq_along(cols), function(i) {
    share <- loading[, i] / sum(loading[, i])
    lead <- order(share, decreasing = TRUE)
    held <- cumsum(share[lead])
    n <- min(2L, sum(held < 0.8) + 1L)
    paste0("PC", i, " (", paste(var_names[cols][lead[seq_len(n)]],
                                 collapse = ", "),
           if (held[n] < 0.8) ", ..." else "", ")")
  }, character(1))
  list(labels = labels, note = paste0(
    "PC: principal axes of ", label_list(var_names[cols]),
    ", named by their largest loadings"
  ))
}

layer_whiten <- list(
  base_choice = TRUE,
  fit = function(x, columns, context) fit_whitening(x, columns),
  forward = whiten_forward,
  inverse = whiten_inverse,
  coord_names = whiten_coord_names,
  # Principal axes of unbounded variables are unbounded: no coordinate is
  # left in [0, 1].
  unit_columns = function(part) integer(),
  importance = whiten_importance,
  validate = whiten_validate,
  # A Gaussian-like rotation marginalises only jointly with the trees: the
  # coordinates mix every whitened variable.
  margins = "analytic",
  marginal = function(part, keep) whiten_marginal(part, keep),
  condition = function(part, given) whiten_condition(part, given),
  coord_prefix = "PC",
  gaussians = function(part) {
    g <- whiten_marginal(part, seq_along(part$columns))
    list(weights = 1, means = matrix(g$mean, 1L), covs = list(g$cov))
  },
  label = whiten_label,
  describe = function(part, var_names) {
    k <- length(part$columns)
    paste0(k, " variable", if (k != 1L) "s", " whitened")
  }
)
