#' Evaluate the fitted density at new points
#'
#' @param object A `"velmora"` object.
#' @param newdata Points at which to evaluate the density: a matrix, data
#'   frame or (for a one-variable model) numeric vector, one row per point.
#'   When the model was fitted to named columns and `newdata` has column
#'   names, columns are matched by name (extra columns are ignored);
#'   otherwise `newdata` must have exactly one column per variable, in the
#'   fitted order.
#' @param type `"log_density"` (the default) or `"density"`.
#' @param ... Unused.
#'
#' A model of several fits (`n_models` > 1) has as density the mean of its
#' members' densities; its log is taken in log space, so that it stays exact
#' where every member's density underflows.
#'
#' @return A numeric vector with one value per row of `newdata`. Every finite
#'   point inside the support gets a finite log density, however far from the
#'   data (under the default unbounded support, every finite point). Points
#'   outside a finite bound of the support, and points with an infinite
#'   coordinate, get log density `-Inf` (density 0); rows with a missing
#'   value get `NA`. Zero rows give a zero-length vector.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' pts <- data.frame(eruptions = c(2, 4.5, 10), waiting = c(55, 80, 60))
#' predict(fit, pts)
#' predict(fit, pts, type = "density")
predict.velmora <- function(object, newdata, type = c("log_density", "density"),
                            ...) {
  type <- match.arg(type)
  object <- check_model(object)
  if (missing(newdata)) {
    abort("`newdata` is required: the model does not keep its data.")
  }
  points <- match_columns(object, newdata, "newdata")
  out <- predict_chunk(object, points)
  if (type == "density") exp(out) else out
}

# Log density of a checked model at a block of points: a double matrix in the
# fitted column order, in data units. Rows with a missing value give NA; rows
# outside the support or with an infinite value give -Inf.
predict_chunk <- function(object, points) {
  model_log_density(object, points)
}

# Brings new points into the fitted column order as a double matrix.
match_columns <- function(object, newdata, arg) {
  points <- as_data_matrix(newdata, arg)
  vars <- object$var_names
  given <- colnames(points)
  if (isTRUE(object$named) && !is.null(given)) {
    missing <- setdiff(vars, given)
    if (length(missing) > 0L) {
      abort(
        "`", arg, "` lacks column", if (length(missing) > 1L) "s" else "",
        " ", paste0("\"", missing, "\"", collapse = ", "),
        " of the fitted model."
      )
    }
    points <- points[, vars, drop = FALSE]
  } else if (ncol(points) != length(vars)) {
    abort(
      "`", arg, "` must have ", length(vars), " column",
      if (length(vars) > 1L) "s" else "", " (one per variable), not ",
      ncol(points), "."
    )
  }
  check_size(nrow(points), ncol(points), paste0("`", arg, "`"))
  colnames(points) <- vars
  points
}
