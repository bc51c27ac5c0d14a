#' Evaluate the fitted density at new points
#'
#' @param object A `"velmora"` object.
#' @param newdata Points at which to evaluate the density: a matrix, data
#'   frame or (for a one-variable model) vector, one row per point.
#'   When the model was fitted to named columns and `newdata` has column
#'   names, columns are matched by name (extra columns are ignored);
#'   otherwise `newdata` must have exactly one column per variable, in the
#'   fitted order.
#' @param type `"log_density"` (the default) or `"density"`.
#' @param cell_points Number of points of the rule that integrates over the
#'   cells of discrete columns (see Discrete columns), a whole number >= 1.
#'   `NULL` (the default) uses 64 for one discrete column and 256 for
#'   several. Ignored without discrete columns.
#' @param ... Unused.
#'
#' @return A numeric vector with one value per row of `newdata`. Points
#'   outside the support box get log density `-Inf` (density 0); rows with a
#'   missing value get `NA`. Zero rows give a zero-length vector.
#'
#' @section Discrete columns:
#' With discrete columns (see [velmora()]) the value is the log of the
#' probability of the row's discrete values times the density of its
#' continuous values. A factor or character column of `newdata` is matched
#' by level label; a level the fit never saw is an error naming the column
#' and the level. A numeric value of a discrete column counts as the value
#' whose cell it falls in (for an integer column 2.3 counts as 2), and an
#' infinite one gets `-Inf`.
#'
#' The probability is the fitted density integrated over the cells with a
#' fixed rule that draws no random numbers: the midpoint rule for one
#' discrete column, a rank-1 lattice (every coordinate on its own a midpoint
#' rule) for several, with `cell_points` points. The fitted density jumps
#' inside cells, and with the default sizes the probabilities of all values
#' of models of factor and logical columns summed to 1 within about 1%
#' (bench/cells.R); more points shrink the error about in proportion. Each
#' row costs `cell_points` evaluations of the trees; rows of a model whose
#' columns are all discrete are evaluated once per distinct row.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' pts <- data.frame(eruptions = c(2, 4.5, 10), waiting = c(55, 80, 60))
#' predict(fit, pts)
#' predict(fit, pts, type = "density")
predict.velmora <- function(object, newdata, type = c("log_density", "density"),
                            cell_points = NULL, ...) {
  type <- match.arg(type)
  if (!is.null(cell_points)) {
    cell_points <- check_whole(cell_points, "cell_points", 1L, 1e6)
  }
  if (missing(newdata)) {
    abort("`newdata` is required: the model does not keep its data.")
  }
  points <- match_columns(object, newdata, "newdata")
  columns <- model_columns(object)
  k <- sum(is_discrete_column(columns))
  out <- if (k > 0L) {
    cell_log_mass(
      points, columns, function(p) log_density_points(object, p),
      rule = cell_rule(k, if (is.null(cell_points)) cell_rule_size(k) else cell_points)
    )
  } else {
    log_density_points(object, points)
  }
  if (type == "density") exp(out) else out
}

# Log density of the fitted (spread) density at points in data units.
log_density_points <- function(object, points) {
  out <- rep(NA_real_, nrow(points))
  known <- !rowSums(is.na(points))
  inside <- known & inside_support(points, object$support)
  out[known & !inside] <- -Inf
  if (any(inside)) {
    value <- native_log_density(
      object$trees, points[inside, , drop = FALSE], object$support
    )
    out[inside] <- as.vector(value$log_densities)
  }
  out
}

# Brings new points into the fitted column order as a double matrix, with
# level codes for factor columns.
match_columns <- function(object, newdata, arg) {
  columns <- model_columns(object)
  points <- if (is.data.frame(newdata) || is.null(dim(newdata))) {
    newdata
  } else {
    as_data_matrix(newdata, arg)
  }
  vars <- object$var_names
  given <- if (is.data.frame(points)) names(points) else colnames(points)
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
  } else if (NCOL(points) != length(vars)) {
    abort(
      "`", arg, "` must have ", length(vars), " column",
      if (length(vars) > 1L) "s" else "", " (one per variable), not ",
      NCOL(points), "."
    )
  }
  check_size(NROW(points), length(vars), paste0("`", arg, "`"))
  encode_columns(points, columns, arg)
}
