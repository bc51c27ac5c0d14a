# The support box and the affine map between data units and the unit cube.

# Share of a variable's range added below its minimum and above its maximum
# when the support is not given.
support_margin <- 0.05

default_support <- function(x, vars = colnames(x)) {
  # Column by column: apply() would first copy the whole matrix.
  lower <- column_summary(x, min)
  upper <- column_summary(x, max)
  spread <- upper - lower
  pad <- support_margin * spread
  # A constant column still needs a box of positive width; scale it with the
  # value so that the bounds stay distinct in floating point.
  flat <- !(spread > 0)
  pad[flat] <- pmax(0.5, support_margin * abs(lower[flat]))
  make_support(lower - pad, upper + pad, vars)
}

column_summary <- function(x, f) {
  vapply(seq_len(ncol(x)), function(j) f(x[, j]), numeric(1))
}

make_support <- function(lower, upper, names) {
  matrix(
    c(lower, upper),
    ncol = 2L,
    dimnames = list(names, c("lower", "upper"))
  )
}

# A user-given support: a d x 2 matrix or two-column data frame, one row per
# variable, rows matched to the columns of `x` by name when both are named.
check_support <- function(support, x, vars = colnames(x)) {
  d <- ncol(x)
  if (is.data.frame(support)) {
    if (!all(vapply(support, is.numeric, logical(1)))) {
      abort("`support` must have two numeric columns (lower and upper bounds).")
    }
    support <- as.matrix(support)
  }
  if (!is.matrix(support) || !is.numeric(support) || ncol(support) != 2L) {
    abort(
      "`support` must be a numeric matrix or data frame with two columns ",
      "(lower and upper bounds) and one row per variable."
    )
  }
  if (nrow(support) != d) {
    abort(
      "`support` must have one row per variable of `x`: ", d,
      " row", if (d > 1L) "s" else "", ", not ", nrow(support), "."
    )
  }
  rows <- rownames(support)
  if (!is.null(rows) && !is.null(vars)) {
    missing <- setdiff(vars, rows)
    if (length(missing) > 0L) {
      abort(
        "`support` has row names but none for variable \"", missing[1L],
        "\" of `x`."
      )
    }
    support <- support[vars, , drop = FALSE]
  }
  if (any(!is.finite(support))) {
    abort("`support` must contain only finite values.")
  }
  bad <- which(!(support[, 2L] > support[, 1L]))
  if (length(bad) > 0L) {
    abort(
      "`support` must have each lower bound below its upper bound; row ",
      bad[1L], " is [", format(support[bad[1L], 1L]), ", ",
      format(support[bad[1L], 2L]), "]."
    )
  }
  outside <- which(column_summary(x, min) < support[, 1L] |
                     column_summary(x, max) > support[, 2L])
  if (length(outside) > 0L) {
    j <- outside[1L]
    abort(
      "`support` must contain the data, but variable ",
      if (is.null(vars)) j else paste0("\"", vars[j], "\""),
      " has values in [", format(min(x[, j])), ", ", format(max(x[, j])),
      "], outside [", format(support[j, 1L]), ", ", format(support[j, 2L]),
      "]."
    )
  }
  storage.mode(support) <- "double"
  make_support(support[, 1L], support[, 2L], vars)
}

# Rounding in the division can land a hair outside [0, 1]; the fit refuses
# such values, so clamp them. Column by column, so that a large sample is
# copied once, not once per step.
to_unit_cube <- function(x, support) {
  width <- support[, 2L] - support[, 1L]
  u <- matrix(0, nrow(x), ncol(x), dimnames = dimnames(x))
  for (j in seq_len(ncol(x))) {
    u[, j] <- pmin(pmax((x[, j] - support[j, 1L]) / width[j], 0), 1)
  }
  u
}

# TRUE for rows of `x` that lie inside the closed support box.
inside_support <- function(x, support) {
  lower <- rep(support[, 1L], each = nrow(x))
  upper <- rep(support[, 2L], each = nrow(x))
  rowSums(x < lower | x > upper) == 0
}
