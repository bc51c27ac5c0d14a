# The linear base step: before the per-variable maps, the continuous
# unbounded variables may be centred, rotated onto their principal axes and
# scaled to unit variance. Trees split along coordinate axes, so a density
# whose mass lies along a slanted direction needs many small boxes to follow
# it; after the rotation the same density is close to axis-aligned.
#
# A whitening part is stored as plain numbers: `columns` (positions of the whitened
# variables), `centre`, `rotation` (orthonormal, one principal axis per
# column) and `scale` (the standard deviation along each axis), so that
#   z = ((x - centre) %*% rotation) / scale
#   x = (z * scale) %*% t(rotation) + centre
# and the log determinant of dz/dx is -sum(log(scale)).

base_choices <- c("auto", "none", "whiten", "mixture")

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

# The base of a model is a list of parts, applied in order before the
# per-variable maps; an empty list is no base. Each part has a `type`, and
# each type brings a forward map, its inverse, its coordinate names and its
# share of the importance below, plus a checker in check_base_part(): adding
# a type is local to this file and that checker. A part whose coordinates
# come out in [0, 1] leaves them to an affine map of [0, 1].

# Data units to base coordinates: list(z, log_det), where log_det is the log
# of |det dz/dx| at each row. Columns no part touches pass through.
base_forward <- function(x, base) {
  log_det <- 0
  for (part in base) {
    step <- switch(part$type,
      whiten = whiten_forward(x, part),
      table = table_base_forward(x, part),
      mixture = mixture_forward(x, part)
    )
    x <- step$z
    log_det <- log_det + step$log_det
  }
  list(z = x, log_det = log_det)
}

apply_base <- function(x, base) {
  base_forward(x, base)$z
}

invert_base <- function(z, base) {
  for (part in rev(base)) {
    z <- switch(part$type,
      whiten = whiten_inverse(z, part),
      table = table_base_inverse(z, part),
      mixture = mixture_inverse(z, part)
    )
  }
  z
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

# Names of the coordinates the trees see: principal axes replace the
# whitened variables.
base_coord_names <- function(var_names, base) {
  for (part in base) {
    var_names <- switch(part$type,
      whiten = {
        var_names[part$columns] <- paste0("PC", seq_along(part$columns))
        var_names
      },
      # One coordinate per categorical column: its own name.
      table = var_names,
      mixture = mixture_coord_names(var_names, part)
    )
  }
  var_names
}

# Importance found along principal axes, shared out to the variables by
# their squared loadings; each axis's loadings sum to one, so the total is
# kept. The mixture's coordinate M_j is variable j given the ones before it,
# so its importance goes to variable j.
base_importance <- function(importance, base) {
  for (part in rev(base)) {
    importance <- switch(part$type,
      whiten = {
        cols <- part$columns
        importance[cols] <- as.vector(part$rotation^2 %*% importance[cols])
        importance
      },
      table = importance,
      mixture = importance
    )
  }
  importance
}

# The support of the base coordinates, from that of the data: a table part's
# coordinates are its unit intervals.
base_support <- function(support, base) {
  for (part in base) {
    if (identical(part$type, "table")) {
      support[part$columns, ] <- rep(c(0, 1), each = length(part$columns))
    }
  }
  support
}

# Positions of the coordinates that the base leaves in [0, 1]: their maps
# are the affine map of [0, 1], not tails fitted to the sample.
base_unit_columns <- function(base) {
  cols <- integer()
  for (part in base) {
    if (identical(part$type, "mixture")) cols <- c(cols, part$columns)
  }
  sort(unique(as.integer(cols)))
}

# "none", or the types of the parts, for print() and summary().
base_label <- function(base) {
  if (length(base) == 0L) {
    return("none")
  }
  paste(vapply(base, function(part) part$type, character(1)), collapse = " + ")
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
