# The support: one lower and one upper bound per variable, either of which
# may be infinite. The maps onto the unit cube are in maps.R.

# Unbounded in every variable, so that no finite point gets density zero.
default_support <- function(x) {
  d <- ncol(x)
  make_support(rep(-Inf, d), rep(Inf, d), colnames(x))
}

# Column by column: apply() would first copy the whole matrix.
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
  if (anyNA(support)) {
    abort("`support` must not contain missing values; use -Inf or Inf for an unbounded side.")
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
