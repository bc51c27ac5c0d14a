#' Fill the holes of a table with draws from the fitted density
#'
#' Each missing value of `newdata` is replaced by a draw from the fitted
#' density's conditional given the observed values of its row; `m` such
#' completions are drawn, so that the spread among them shows how uncertain
#' each hole is (multiple imputation).
#'
#' @param object A `"velmora"` object.
#' @param newdata A data frame or matrix with the fitted columns (matched as
#'   in [predict.velmora()]), `NA` where a value is missing. Other columns
#'   are kept as they are.
#' @param m Number of completed tables, a whole number >= 1.
#' @param seed `NULL` to continue R's random-number stream, or an integer
#'   passed to [base::set.seed()], the previous stream being restored on
#'   exit.
#' @param ... Unused.
#'
#' @details
#' The draws are exact enough for their use, and how is measured:
#' - When only categorical or logical values are missing from a row, and
#'   their combinations number 256 or fewer, the conditional over the
#'   combinations is computed exactly and sampled.
#' - When one numeric value is missing, it is drawn by inverse transform on
#'   a table of the conditional over 1,024 cells of a Gaussian matched to
#'   it; in the package's tests the draws pass a Kolmogorov-Smirnov test
#'   against the numerical conditional (2,000 draws, p > 0.01).
#' - Otherwise by sampling importance resampling: 1,152 points of a
#'   proposal built from the base (see [predict.velmora()], Missing
#'   values), weighed by the fitted density over the proposal's, and the
#'   draws picked among them in proportion to their weights.
#'
#' In both, the density at a point is taken at a point inside the cells of
#' the row's observed discrete and recorded values (drawn at random in the
#' first, by further lattice coordinates in the second) rather than
#' integrated over them: draws of the pairs (point, place in the cells)
#' have the missing values of the right conditional, at one evaluation of
#' the density per point.
#'
#' The draws assume that the values are missing at random: whether a value
#' is missing may depend on the observed values of its row, not on the
#' missing value itself.
#'
#' @return A list of `m` completed copies of `newdata`: observed cells
#'   unchanged, each column of the same class and levels (an integer column
#'   stays integer, a factor keeps its levels).
#' @export
#' @examples
#' x <- iris
#' x$Petal.Length[c(3, 60, 120)] <- NA
#' x$Species[c(10, 70)] <- NA
#' fit <- velmora(iris, n_trees_joint = 50)
#' filled <- impute(fit, x, m = 3, seed = 1)
#' sapply(filled, function(d) d$Petal.Length[c(3, 60, 120)])
impute <- function(object, newdata, m = 5, seed = NULL, ...) {
  object <- check_model(object)
  m <- check_whole(m, "m", 1L, 1e6)
  if (missing(newdata)) {
    abort("`newdata` is required: the model does not keep its data.")
  }
  if (!is.data.frame(newdata) && !is.matrix(newdata)) {
    abort("`newdata` must be a data frame or a matrix, not ", value_kind(newdata), ".")
  }
  with_seed(seed, holes_complete(object, newdata, m))
}

# `m` completions of `newdata` (a data frame or matrix) from R's current
# stream.
holes_complete <- function(object, newdata, m, resample = holes_resample) {
  constant <- split_constant_points(object, newdata, "newdata")
  points <- constant$points
  columns <- match_columns(object, points, "newdata")
  x <- take_rows(object, points, seq_len(NROW(points)), columns, "newdata")
  draws <- holes_draw(object, x, m, resample = resample)
  names_all <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  where <- if (object$named && !is.null(names_all)) {
    match(object$var_names, names_all)
  } else if (is.null(object$constants)) {
    seq_len(object$n_vars)
  } else {
    setdiff(seq_len(object$n_vars + length(object$constants)),
            constant_positions(object$constants))
  }
  miss <- is.na(x)
  lapply(draws, function(filled) {
    out <- newdata
    for (j in which(colSums(miss) > 0L)) {
      rows <- which(miss[, j])
      values <- decode_column(filled[rows, j], object$columns[[j]])
      out <- holes_put(out, where[j], rows, values)
    }
    for (i in seq_along(object$constants)) {
      col <- object$constants[[i]]
      at <- if (object$named && !is.null(names_all)) {
        match(names(object$constants)[i], names_all)
      } else {
        col$position
      }
      v <- if (is.data.frame(out)) out[[at]] else out[, at]
      rows <- which(is.na(v))
      if (length(rows)) {
        out <- holes_put(out, at, rows, decode_column(rep(col$origin, length(rows)), col))
      }
    }
    out
  })
}

# `values` put into rows `rows` of column `j` of a data frame or matrix,
# keeping the column's class and levels.
holes_put <- function(out, j, rows, values) {
  target <- if (is.data.frame(out)) out[[j]] else out[, j]
  if (is.data.frame(out) && is.logical(target) && all(is.na(target)) &&
      !is.logical(values)) {
    # A column of nothing but NA (as `x$col <- NA` leaves it) takes the
    # class of the fitted column.
    target <- values[rep(NA_integer_, length(target))]
  }
  if (is.factor(target) || is.character(target)) {
    values <- as.character(values)
  } else if (is.logical(target)) {
    values <- as.logical(values)
  } else if (is.integer(target) && !is.factor(target)) {
    values <- as.integer(round(as.double(values)))
  } else if (inherits(target, "difftime") && inherits(values, "difftime")) {
    units(values) <- units(target)
  }
  if (is.data.frame(out)) {
    target[rows] <- values
    out[[j]] <- target
  } else {
    out[rows, j] <- values
  }
  out
}
