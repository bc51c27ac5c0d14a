# Data that lie on a lower-dimensional set: exactly collinear columns, or
# fewer rows than continuous columns. Such data have no density in the full
# space, and a fit there puts ever narrower mass around the set: the model is
# still sound (its maps are fixed and every point keeps a finite log
# density), but its values are large and say little, so the user is told.
# A linear base must never divide by a vanishing spread: whitening or the
# mixture on such columns is refused.
#
# Both look at the correlation matrix of the columns concerned, so that the
# rule does not depend on their units. Its eigenvalues below
# `degenerate_ratio` times the largest are treated as zero; the columns with
# weight on their eigenvectors are the ones involved.

# Columns (positions among `columns`) that have spread but take part in a
# near-null direction of the correlation matrix of `x[, columns]`. Columns
# without spread are left out: they are constant, not collinear.
collinear_columns <- function(x, columns) {
  columns <- as.integer(columns)
  if (length(columns) < 2L) {
    return(integer())
  }
  xs <- x[, columns, drop = FALSE]
  if (nrow(xs) <= length(columns)) {
    # Centred, n rows span at most n - 1 directions: every column is part of
    # the deficit.
    return(columns)
  }
  spread <- apply(xs, 2L, function(v) max(v) > min(v))
  cols <- columns[spread]
  k <- length(cols)
  if (k < 2L) {
    return(integer())
  }
  if (nrow(xs) <= k) {
    return(cols)
  }
  r <- suppressWarnings(stats::cor(xs[, spread, drop = FALSE]))
  if (anyNA(r)) {
    return(integer())
  }
  eig <- eigen(r, symmetric = TRUE)
  null <- eig$values < degenerate_ratio * max(eig$values)
  if (!any(null)) {
    return(integer())
  }
  weight <- rowSums(eig$vectors[, null, drop = FALSE]^2)
  cols[weight > 1e-6]
}

quote_names <- function(names) {
  paste0("\"", names, "\"", collapse = ", ")
}

# Warns once, naming the columns, when the continuous columns of `x` lie on
# a lower-dimensional set.
warn_degenerate <- function(x, continuous) {
  cols <- collinear_columns(x, continuous)
  if (length(cols) == 0L) {
    return(invisible(cols))
  }
  names <- colnames(x)[cols]
  if (is.null(names)) names <- paste0("column ", cols)
  few <- nrow(x) <= length(cols)
  warn(
    if (few) {
      paste0(
        "`x` has ", nrow(x), " row", if (nrow(x) != 1L) "s", " for ",
        length(cols), " continuous columns (", quote_names(names), ")"
      )
    } else {
      paste0("The continuous columns ", quote_names(names), " of `x` are collinear")
    },
    ": the data lie on a lower-dimensional set and have no density there. ",
    "The model puts narrow mass around that set; its log densities are ",
    "large and tell little. ",
    if (few) "Use more rows." else "Drop a redundant column.",
    .class = "velmora_warning_degenerate"
  )
  invisible(cols)
}

# Columns among `free` whose covariance a linear base may not use: collinear
# ones and those without spread (their correlation matrix is singular).
singular_columns <- function(x, free) {
  if (length(free) == 0L) {
    return(integer())
  }
  flat <- free[apply(x[, free, drop = FALSE], 2L, function(v) !(max(v) > min(v)))]
  sort(unique(c(flat, collinear_columns(x, free))))
}

# An explicit `base` that needs a covariance of the free columns, on columns
# where it is singular: an error naming them.
abort_singular_base <- function(base, x, cols) {
  names <- colnames(x)[cols]
  if (is.null(names)) names <- paste0("column ", cols)
  abort_data(
    "`base = \"", base, "\"` needs an invertible covariance of the ",
    "continuous unbounded columns, but the correlation matrix is singular ",
    "(an eigenvalue below ", format(degenerate_ratio), " times the largest) ",
    "in ", quote_names(names), ": they are collinear, constant, or fewer ",
    "than the rows can span. Use `base = \"none\"`."
  )
}
