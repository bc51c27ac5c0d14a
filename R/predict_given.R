# Conditional log densities: log p(rest | given) = log p(observed) - log
# p(observed among `given`), both with the missing columns integrated out.

predict_given <- function(object, newdata, type, cell_points, chunk_size, given) {
  if (missing(newdata)) {
    abort("`newdata` is required: the model does not keep its data.")
  }
  at <- given_positions(object, newdata, given)
  joint <- predict.velmora(object, newdata, cell_points = cell_points,
                           chunk_size = chunk_size)
  others <- setdiff(seq_len(NCOL(newdata)), at)
  margin <- predict.velmora(object, blank_columns(newdata, others),
                            cell_points = cell_points, chunk_size = chunk_size)
  out <- joint - margin
  # Nothing observed beyond the given columns: the conditional of nothing.
  out[is.na(joint) | (is.finite(joint) & joint == margin)] <- 0
  out[is.na(margin)] <- NA_real_
  if (type == "density") exp(out) else out
}

# Positions among the columns of `newdata` of the given columns `given`
# (names or positions), checked.
given_positions <- function(object, newdata, given) {
  width <- NCOL(newdata)
  names_all <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  if (is.character(given) && !anyNA(given)) {
    at <- match(given, names_all)
    if (anyNA(at)) {
      abort("`given` names column", if (sum(is.na(at)) > 1L) "s", " ",
            paste0("\"", given[is.na(at)], "\"", collapse = ", "),
            " that `newdata` lacks.")
    }
    return(at)
  }
  if (is.numeric(given) && length(given) > 0L && !anyNA(given) &&
      all(given == round(given)) && all(given >= 1 & given <= width)) {
    return(as.integer(given))
  }
  abort("`given` must be names of columns of `newdata` or positions from 1 to ",
        width, ", not ", describe_value(given), ".")
}

# `x` with the columns at `cols` all missing, each keeping its class.
blank_columns <- function(x, cols) {
  for (j in cols) {
    if (is.data.frame(x)) {
      is.na(x[[j]]) <- seq_len(nrow(x))
    } else {
      x[, j] <- NA
    }
  }
  x
}
