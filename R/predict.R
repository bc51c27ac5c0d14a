#' Evaluate the fitted density at new points
#'
#' Points are evaluated in blocks of rows, so that memory beyond `newdata`
#' and the result stays bounded however many points there are. Under a
#' parallel [future::plan()] the blocks are evaluated by the plan's workers;
#' the result is the same, bit for bit, as without one (see
#' [velmora_parallel]).
#'
#' @param object A `"velmora"` object.
#' @param newdata Points at which to evaluate the density: a matrix, data
#'   frame or (for a one-variable model) numeric vector, one row per point.
#'   When the model was fitted to named columns and `newdata` has column
#'   names, columns are matched by name (extra columns are ignored);
#'   otherwise `newdata` must have exactly one column per variable, in the
#'   fitted order.
#' @param type `"log_density"` (the default) or `"density"`.
#' @param chunk_size Rows per block, a whole number >= 1, or `NULL` (the
#'   default) for blocks of about 65,000 values (rows times variables). The
#'   result does not depend on it.
#' @param ... Unused.
#'
#' @return A numeric vector with one value per row of `newdata`. Points
#'   outside the support box get log density `-Inf` (density 0); rows with a
#'   missing value get `NA`. Zero rows give a zero-length vector.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' pts <- data.frame(eruptions = c(2, 4.5, 10), waiting = c(55, 80, 60))
#' predict(fit, pts)
#' predict(fit, pts, type = "density")
predict.velmora <- function(object, newdata, type = c("log_density", "density"),
                            chunk_size = NULL, ...) {
  type <- match.arg(type)
  if (missing(newdata)) {
    abort("`newdata` is required: the model does not keep its data.")
  }
  columns <- match_columns(object, newdata, "newdata")
  n <- if (is.null(dim(newdata))) length(newdata) else nrow(newdata)
  rows <- chunk_rows(chunk_size, length(columns))
  bounds <- chunk_bounds(n, rows)
  n_chunks <- length(bounds$first)
  # A single block is evaluated here: the values are the same everywhere,
  # and a future would only add its start-up time.
  parallel <- n_chunks > 1L && use_futures()
  model <- if (parallel) model_for_workers(object) else object
  progress <- chunk_progress(n_chunks)

  out <- numeric(n)
  for (round in chunk_rounds(n_chunks, parallel)) {
    # Only this round's rows are copied out of `newdata`, converted to a
    # double matrix in the fitted column order.
    inputs <- lapply(round, function(i) {
      take_rows(newdata, bounds$first[i]:bounds$last[i], columns,
                object$var_names)
    })
    values <- run_round(inputs, predict_kernel, object = model,
                        parallel = parallel)
    rm(inputs)
    for (k in seq_along(round)) {
      i <- round[k]
      out[bounds$first[i]:bounds$last[i]] <- if (type == "density") {
        exp(values[[k]])
      } else {
        values[[k]]
      }
    }
    rm(values)
    free_round()
    progress(length(round))
  }
  out
}

# Log density of one block of points: a double matrix in the fitted column
# order, in data units.
predict_chunk <- function(object, points) {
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

# The block function as the workers call it: block first.
predict_kernel <- function(points, object) {
  predict_chunk(object, points)
}

# Checks the columns of new points and finds the fitted variables among them,
# without copying the points: returns the column of `newdata` holding each
# variable, in fitted order.
match_columns <- function(object, newdata, arg) {
  check_point_types(newdata, arg)
  vars <- object$var_names
  given <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  width <- if (is.null(dim(newdata))) 1L else ncol(newdata)
  if (isTRUE(object$named) && !is.null(given)) {
    missing <- setdiff(vars, given)
    if (length(missing) > 0L) {
      abort(
        "`", arg, "` lacks column", if (length(missing) > 1L) "s" else "",
        " ", paste0("\"", missing, "\"", collapse = ", "),
        " of the fitted model."
      )
    }
    return(match(vars, given))
  }
  if (width != length(vars)) {
    abort(
      "`", arg, "` must have ", length(vars), " column",
      if (length(vars) > 1L) "s" else "", " (one per variable), not ",
      width, "."
    )
  }
  seq_len(width)
}

# The types as_data_matrix() accepts, checked without converting.
check_point_types <- function(x, arg) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) {
      (is.numeric(col) || is.logical(col)) && is.null(dim(col))
    }, logical(1))
    if (any(bad)) {
      first <- which(bad)[1L]
      abort(
        "`", arg, "` must have only numeric, integer or logical columns; ",
        "column \"", names(x)[first], "\" is ", class(x[[first]])[1L], "."
      )
    }
    return(invisible(x))
  }
  ok <- (is.numeric(x) || is.logical(x)) && (is.null(dim(x)) || is.matrix(x))
  if (!ok) {
    abort(
      "`", arg, "` must be a numeric matrix, a numeric vector or a data ",
      "frame of numeric columns, not ", class(x)[1L], "."
    )
  }
  invisible(x)
}

# Rows `rows` of the columns `columns` of checked new points, as a double
# matrix with the variable names.
take_rows <- function(newdata, rows, columns, vars) {
  points <- matrix(0, length(rows), length(columns),
                   dimnames = list(NULL, vars))
  if (is.data.frame(newdata)) {
    for (j in seq_along(columns)) {
      points[, j] <- as.double(newdata[[columns[j]]][rows])
    }
  } else if (is.null(dim(newdata))) {
    points[, 1L] <- as.double(newdata[rows])
  } else {
    points[] <- as.double(newdata[rows, columns, drop = FALSE])
  }
  points
}
