# The linear base step: before the per-variable maps, the continuous
# unbounded variables may be centred, rotated onto their principal axes and
# scaled to unit variance. Trees split along coordinate axes, so a density
# whose mass lies along a slanted direction needs many small boxes to follow
# it; after the rotation the same density is close to axis-aligned.
#
# The map is stored as plain numbers: `columns` (positions of the whitened
# variables), `centre`, `rotation` (orthonormal, one principal axis per
# column) and `scale` (the standard deviation along each axis), so that
#   z = ((x - centre) %*% rotation) / scale
#   x = (z * scale) %*% t(rotation) + centre
# and the log determinant of dz/dx is -sum(log(scale)).

base_choices <- c("auto", "none", "whiten")

# Axes whose variance is below this share of the largest are treated as if
# they had that variance: collinear or constant columns then give a finite,
# very narrow axis instead of a division by zero.
whiten_floor <- 1e-10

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

# Data units to base coordinates; columns not whitened pass through.
apply_base <- function(x, base) {
  if (is.null(base)) {
    return(x)
  }
  cols <- base$columns
  z <- sweep(x[, cols, drop = FALSE], 2L, base$centre) %*% base$rotation
  x[, cols] <- sweep(z, 2L, base$scale, "/")
  x
}

invert_base <- function(z, base) {
  if (is.null(base)) {
    return(z)
  }
  cols <- base$columns
  x <- sweep(z[, cols, drop = FALSE], 2L, base$scale, "*") %*% t(base$rotation)
  z[, cols] <- sweep(x, 2L, base$centre, "+")
  z
}

# Log of |det dz/dx|, the same at every point.
base_log_det <- function(base) {
  if (is.null(base)) 0 else -sum(log(base$scale))
}

# Names of the coordinates the trees see: principal axes replace the
# whitened variables.
base_coord_names <- function(var_names, base) {
  if (is.null(base)) {
    return(var_names)
  }
  var_names[base$columns] <- paste0("PC", seq_along(base$columns))
  var_names
}

# Importance found along principal axes, shared out to the variables by
# their squared loadings; each axis's loadings sum to one, so the total is
# kept.
base_importance <- function(importance, base) {
  if (is.null(base)) {
    return(importance)
  }
  cols <- base$columns
  out <- importance
  out[cols] <- as.vector(base$rotation^2 %*% importance[cols])
  out
}

check_base_choice <- function(base) {
  if (identical(base, base_choices)) {
    return(base_choices[1L])
  }
  if (!is.character(base) || length(base) != 1L || is.na(base) ||
    !base %in% base_choices) {
    abort(
      "`base` must be one of ", paste0("\"", base_choices, "\"", collapse = ", "),
      ", not ", describe_value(base), "."
    )
  }
  base
}
