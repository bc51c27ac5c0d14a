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
  if (nrow(x) <= length(columns)) {
    # Centred, n rows span at most n - 1 directions: every column is part of
    # the deficit.
    return(columns)
  }
  spread <- columns_vary(x, columns)
  cols <- columns[spread]
  k <- length(cols)
  if (k < 2L) {
    return(integer())
  }
  if (nrow(x) <= k) {
    return(cols)
  }
  if (full_rank_from_sample(x, cols)) {
    return(integer())
  }
  r <- suppressWarnings(stats::cor(x[, cols, drop = FALSE]))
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

# Whether each of the columns `cols` of `x` takes more than one value. A
# column that varies on the rows spaced evenly through a long table varies;
# only those constant there are read in full.
columns_vary <- function(x, cols) {
  n <- nrow(x)
  varies <- function(v) max(v) > min(v)
  if (n <= collinear_sample_rows) {
    return(unname(apply(x[, cols, drop = FALSE], 2L, varies)))
  }
  out <- unname(apply(x[spaced_rows(n), cols, drop = FALSE], 2L, varies))
  for (j in which(!(out %in% TRUE))) out[j] <- varies(x[, cols[j]])
  out
}

# Rows spaced evenly through a table of n rows, `collinear_sample_rows` of
# them, the first and the last included: no random number is drawn.
spaced_rows <- function(n) {
  unique(round(seq(1, n, length.out = collinear_sample_rows)))
}

# Whether the rows spaced evenly through `x` (more than
# `collinear_sample_rows` rows) prove the correlation matrix of its columns
# `cols` (all with spread) far from singular, so that reading all rows
# would find no collinear column. The scatter of all rows is at least that of any subset about its own mean, so
# with m of the n rows, sample correlation R_s, and sample and full
# standard deviations s_j and S_j, the full correlation matrix is at least
#   (m - 1) / (n - 1) * D R_s D,   D = diag(s_j / S_j),
# and its smallest eigenvalue at least (m - 1) / (n - 1) * min eigen(R_s) *
# min (s_j / S_j)^2, while its largest is at most the number of columns.
# When that bound on their ratio clears `degenerate_ratio` with a margin
# for rounding, the answer is the full one; otherwise (FALSE) all rows are
# read. The standard deviations are the only pass over all rows.
full_rank_from_sample <- function(x, cols) {
  n <- nrow(x)
  k <- length(cols)
  if (n <= collinear_sample_rows || k < 2L) {
    return(FALSE)
  }
  sub <- x[spaced_rows(n), cols, drop = FALSE]
  sd_sub <- apply(sub, 2L, stats::sd)
  sd_all <- vapply(cols, function(j) stats::sd(x[, j]), numeric(1))
  if (!all(is.finite(sd_all)) || !all(sd_sub > 0)) {
    return(FALSE)
  }
  r <- suppressWarnings(stats::cor(sub))
  if (anyNA(r)) {
    return(FALSE)
  }
  low <- min(eigen(r, symmetric = TRUE, only.values = TRUE)$values)
  bound <- (nrow(sub) - 1) / (n - 1) * low * min(sd_sub / sd_all)^2 / k
  is.finite(bound) && bound > collinear_sample_margin * degenerate_ratio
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
  flat <- free[!columns_vary(x, free)]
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
