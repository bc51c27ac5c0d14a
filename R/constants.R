# Constant columns: a column holding one value in every row is a point mass.
# The model is the density of the other columns at that value, and zero
# elsewhere. Such columns are kept out of the trees (a tree cannot split a
# point, and the maps would turn it into a huge finite density); the model
# keeps them in `constants`: one descriptor of kind "constant" per column,
# named, with its `position` among the columns of the data.

# The constant columns of `columns` (descriptors of all columns of the data)
# with their positions, or NULL when there are none. All columns constant is
# an error: there is nothing to fit.
split_constants <- function(columns) {
  at <- which(is_point_column(columns))
  if (length(at) == 0L) {
    return(NULL)
  }
  if (length(at) == length(columns)) {
    abort_data(
      "Every column of `x` holds a single value (",
      paste0("\"", names(columns), "\"", collapse = ", "),
      "): there is no density to fit. Give at least one column that varies."
    )
  }
  out <- lapply(at, function(j) c(columns[[j]], list(position = as.double(j))))
  names(out) <- names(columns)[at]
  out
}

constant_positions <- function(constants) {
  as.integer(vapply(constants, function(col) col$position, numeric(1)))
}

# NULL, or a named list of constant descriptors at distinct positions among
# `d` fitted and as many constant columns.
valid_constants <- function(constants, d) {
  if (is.null(constants)) {
    return(TRUE)
  }
  if (!is.list(constants) || is.object(constants) || length(constants) == 0L ||
      is.null(names(constants)) || anyNA(names(constants))) {
    return(FALSE)
  }
  ok <- vapply(constants, function(col) {
    is.list(col) && is_plain_number(col$position) &&
      valid_column(col[setdiff(names(col), "position")]) &&
      is_point_column(list(col))
  }, logical(1))
  if (!all(ok)) {
    return(FALSE)
  }
  pos <- constant_positions(constants)
  !anyDuplicated(pos) && all(pos >= 1 & pos <= d + length(constants))
}

# For new points (the user's data frame, matrix or vector): TRUE where every
# constant column holds its value, FALSE where one differs, NA where one is
# missing; and the points without the constant columns, as the fitted
# columns are matched. Named points are matched by name, others by position
# among all columns.
split_constant_points <- function(object, newdata, arg) {
  constants <- object$constants
  n <- NROW(newdata)
  if (is.null(constants)) {
    return(list(keep = rep(TRUE, n), points = newdata))
  }
  given <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  width <- if (is.null(dim(newdata))) 1L else ncol(newdata)
  by_name <- object$named && !is.null(given)
  pos <- constant_positions(constants)
  if (!by_name && width != object$n_vars + length(constants)) {
    abort(
      "`", arg, "` must have ", object$n_vars + length(constants),
      " columns (one per column of the data, constant ones included), not ",
      width, "."
    )
  }
  keep <- rep(TRUE, n)
  for (i in seq_along(constants)) {
    name <- names(constants)[i]
    if (by_name && !(name %in% given)) {
      abort(
        "`", arg, "` lacks column \"", name, "\" of the fitted model (a ",
        "constant column)."
      )
    }
    at <- if (by_name) match(name, given) else pos[i]
    v <- if (is.null(dim(newdata))) newdata else newdata[, at, drop = TRUE]
    col <- constants[[i]]
    code <- encode_column(v, col[setdiff(names(col), "position")], name, arg)
    keep <- keep & code == col$origin
  }
  drop <- if (by_name) match(names(constants), given) else pos
  points <- if (is.data.frame(newdata)) {
    newdata[-drop]
  } else {
    newdata[, -drop, drop = FALSE]
  }
  list(keep = keep, points = points)
}

# Draws of the fitted columns (a list of columns or a matrix) with the
# constant columns put back in their places.
insert_constants <- function(draws, constants, n) {
  if (is.null(constants)) {
    return(draws)
  }
  pos <- constant_positions(constants)
  total <- length(draws) + length(constants)
  if (is.list(draws)) {
    out <- vector("list", total)
    out[pos] <- lapply(constants, function(col) decode_column(numeric(n), col))
    out[-pos] <- draws
    names(out)[pos] <- names(constants)
    names(out)[-pos] <- names(draws)
    return(out)
  }
  out <- matrix(0, n, ncol(draws) + length(constants))
  out[, -pos] <- draws
  for (i in seq_along(pos)) {
    out[, pos[i]] <- constants[[i]]$origin
  }
  names <- character(ncol(out))
  names[pos] <- names(constants)
  names[-pos] <- if (is.null(colnames(draws))) "" else colnames(draws)
  colnames(out) <- names
  # A matrix stays integer or logical when every column is.
  types <- vapply(constants, function(col) {
    class(decode_column(col$origin, col))[1L]
  }, character(1))
  if (typeof(draws) %in% c("integer", "logical") && all(types == typeof(draws))) {
    storage.mode(out) <- typeof(draws)
  }
  out
}
