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
#'   frame or (for a one-variable model) vector, one row per point. Missing
#'   (the default), the training rows the model keeps in memory (see Stored
#'   data in [velmora()]); a model read by [velmora_load()] from a file saved
#'   without them, or fitted by a version that did not keep them (models of
#'   more than 2,000 rows), needs `newdata`.
#'   When the model was fitted to named columns and `newdata` has column
#'   names, columns are matched by name (extra columns are ignored);
#'   otherwise `newdata` must have exactly one column per variable, in the
#'   fitted order.
#' @param type `"log_density"` (the default) or `"density"`.
#' @param cell_points Number of points of a fixed rule that integrates over
#'   the cells of discrete and recorded columns (see Discrete columns), a
#'   whole number >= 1. `NULL` (the default) integrates adaptively. Ignored
#'   without such columns.
#' @param chunk_size Rows per block, a whole number >= 1, or `NULL` (the
#'   default) for blocks of about 65,000 values (rows times variables). The
#'   result does not depend on it.
#' @param given `NULL` (the default), or names or positions of columns of
#'   `newdata`: the value is then the log density of the other columns given
#'   these, log p(rest | given), the joint less the marginal of the given
#'   columns (both with missing values integrated out, see Missing values).
#' @param ... Unused.
#'
#' @details
#' A model of several fits (`n_models` > 1) has as density the mean of its
#' members' densities; its log is taken in log space, so that it stays exact
#' where every member's density underflows.
#'
#' @return A numeric vector with one value per row of `newdata` (or per
#'   training row), named by the row names of `newdata` when it has any
#'   other than the automatic `1, 2, ..., n` (as a data frame of some rows
#'   of a larger one has), or the names of a vector `newdata`. Every finite
#'   point inside the support gets a finite log density, however far from the
#'   data (under the default support, every finite point but those beyond
#'   the cells of a two-valued column or below the floor of a column
#'   starting at 0, see the Support section of [velmora()]). Points
#'   outside a finite bound of the support, and points with an infinite
#'   coordinate, get log density `-Inf` (density 0). So do points below 0
#'   (below the cell of 0 on a grid) in a column whose training values are
#'   all at least 0, which the model is truncated to (see Atoms, caps,
#'   floors and codes in [velmora()]). A row with missing
#'   values gets the log density of its observed values (see Missing
#'   values); a row with nothing observed gets `NA`. Zero rows give a
#'   zero-length vector.
#'
#' @section Missing values:
#' The value of a row with `NA` is the fitted density integrated over its
#' missing columns: the joint density (or mass) of its observed values.
#' Categorical and logical columns are summed over their levels, exactly
#' when their combinations number 256 or fewer. Other missing columns are
#' integrated by quasi-Monte Carlo: the mean of the fitted density over a
#' proposal's density, at the points of rank-1 lattices of 128, 384, 1,152
#' and 3,456 points pushed through the proposal's inverse CDF, each row
#' stopping once two successive lattices agree within 0.01 nats. When the
#' row has observed discrete or recorded values, further coordinates of the
#' same lattice place each point inside their cells, so that one
#' evaluation of the density per point integrates over the cells as well;
#' those rows start at the lattice of 384 points. The rows of one pattern
#' of missing columns are evaluated together. The
#' proposal is the base's own conditional given the row's observed values
#' where the base has one (a Gaussian mixture from a mixture base, a
#' Gaussian from a whitening base, the table's exact conditional for
#' categories), else the Gaussian of the model's kept rows, widened and
#' mixed with a wide component so that no region of mass is missed. On the
#' package's tests (one or two missing columns in each base, continuous,
#' recorded, count and categorical) the values are within 0.05 nats of a
#' fine numerical integral; `bench/holes.R` in the sources measures the
#' error on more rows (see the README of the benchmarks).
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
#' The probability is the fitted density integrated over the cells by rules
#' that draw no random numbers. Each row starts with a small rank-1 lattice
#' (every coordinate on its own a midpoint rule). The fitted density is
#' piecewise constant and jumps inside cells, so a row whose points disagree
#' by more than an estimated error (the tolerance) is integrated again with
#' a lattice three times as large that holds the first, and if need be once
#' more with nine times as many points. How many points a model needs
#' depends on the model far more than on its number of columns on cells, so
#' the fit measures it: at up to 100 of its rows it compares eight such
#' ladders (first lattices of 4 to 16 points, tolerances of 0.03 or 0.015
#' nats) with a lattice of 512 points, and keeps the one of fewest
#' evaluations whose mean error is at most 0.007 nats. [summary.velmora()]
#' shows the rule and the error it measured. On the package's benchmark
#' (`bench/cells_cost.R` in the sources) `predict()` cost 1.8 to 2.6 times
#' that of the same columns fitted as continuous with one to three discrete
#' columns, and 2.9 to 3.5 times on tables whose columns are all recorded
#' with two to six columns on cells, at mean errors of 0.0025 to 0.0072 nats
#' against a rule of 4,096 points; a table of many columns on cells costs
#' more where fewer points would miss 0.01 nats (`quakes`, five columns, 16
#' times; `mtcars`, eight, 6 times).
#' With `cell_points` a fixed lattice of that size is used for every row;
#' models saved by velmora 0.2.0 and earlier keep the fixed rule they were
#' evaluated with (64 points for one discrete column, 256 for several), so
#' that they give the values they gave. Rows of a model whose columns are all
#' discrete are evaluated once per distinct row.
#'
#' @section Recorded columns:
#' A recorded column (see [velmora()]) holds a continuous variable rounded
#' to its grid, and the value is a density in the column's own units, never
#' a probability. It is the mean of the fitted density over the point's grid
#' cell (over an atom's interval for a point inside it), so that any point
#' of a cell gets the value of its grid value and no recorded value gets a
#' spike. The choice was measured on tables shipped with R
#' (`bench/recorded.R` in the sources): the density at the point itself
#' was off by 0.05 to 1.5 nats on average against a mean over 4,096 points of
#' each cell, the mean over 64 or 256 points by 0.001 to 0.1. The mean is
#' integrated by the rules of discrete cells above (adaptively, or with
#' `cell_points`), without the cell's width. Columns that are constant in
#' the data give `-Inf` to rows with another value, and `NA` to rows missing
#' it.
#'
#' @section Dates and times:
#' Date, POSIXct and difftime columns of `newdata` may be given in their
#' class (a POSIXct in any time zone, a difftime in any units: they are
#' converted to the fitted units) or as plain numbers in the fitted units:
#' days for a Date, seconds since 1970 for a POSIXct, the units of the data
#' for a difftime.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' pts <- data.frame(eruptions = c(2, 4.5, 10), waiting = c(55, 80, 60))
#' predict(fit, pts)
#' predict(fit, pts, type = "density")
#' # The training rows, and rows named by their row names.
#' head(predict(fit))
#' predict(fit, faithful[c(10, 50, 90), ])
predict.velmora <- function(object, newdata, type = c("log_density", "density"),
                            cell_points = NULL, chunk_size = NULL, given = NULL,
                            ...) {
  # The default spelled out costs more in match.arg() than the rest of the
  # argument checks.
  type <- if (identical(type, c("log_density", "density"))) "log_density" else match.arg(type)
  object <- check_model(object)
  if (!is.null(given)) {
    return(predict_given(object, newdata, type, cell_points, chunk_size, given))
  }
  if (!is.null(cell_points)) {
    cell_points <- check_whole(cell_points, "cell_points", 1L, 1e6)
  }
  stored <- missing(newdata)
  if (stored) {
    # The training rows, already read as the fit read them, each on the
    # value of every constant column.
    newdata <- training_rows(object, "predict() without `newdata`")
    constant <- list(keep = rep(TRUE, nrow(newdata)))
    columns <- seq_len(ncol(newdata))
  } else {
    check_point_types(newdata, "newdata")
    labels <- row_labels(newdata)
    # Off a constant column's value the density is zero.
    constant <- split_constant_points(object, newdata, "newdata")
    newdata <- constant$points
    columns <- match_columns(object, newdata, "newdata", checked = TRUE)
  }
  # The training rows stay here, never shipped to workers.
  object$training_rows <- NULL
  n <- NROW(newdata)
  rows <- chunk_rows(chunk_size, length(columns))
  bounds <- chunk_bounds(n, rows)
  n_chunks <- length(bounds$first)
  # A single block is evaluated here: the values are the same everywhere,
  # and a future would only add its start-up time.
  parallel <- n_chunks > 1L && use_futures()
  model <- if (parallel) model_for_workers(object) else object
  if (n_chunks == 1L && !parallel) {
    # One block, here: a few rows scored at a time pay for nothing but the
    # block itself.
    points <- if (stored) {
      newdata[seq_len(n), , drop = FALSE]
    } else {
      take_rows(object, newdata, seq_len(n), columns, "newdata")
    }
    progress <- chunk_progress(1L)
    out <- numeric(n)
    out[] <- predict_kernel(points, model, cell_points)
    if (type == "density") out <- exp(out)
    points <- NULL
    free_round(n * length(columns))
    progress(1L)
  } else {
    out <- predict_blocks(object, model, newdata, stored, columns, n, bounds,
                          parallel, cell_points, type)
  }
  off <- !is.na(constant$keep) & !constant$keep
  out[off] <- if (type == "density") 0 else -Inf
  if (!stored) names(out) <- labels
  out
}

# The blocks of predict() in rounds, here or on the workers of a parallel
# plan, with a progress bar advancing per round.
predict_blocks <- function(object, model, newdata, stored, columns, n, bounds,
                           parallel, cell_points, type) {
  n_chunks <- length(bounds$first)
  progress <- chunk_progress(n_chunks)
  out <- numeric(n)
  for (round in chunk_rounds(n_chunks, parallel)) {
    # Only this round's rows are copied out of `newdata`, converted to a
    # double matrix in the fitted column order (level codes for factors).
    inputs <- lapply(round, function(i) {
      rows <- bounds$first[i]:bounds$last[i]
      if (stored) {
        newdata[rows, , drop = FALSE]
      } else {
        take_rows(object, newdata, rows, columns, "newdata")
      }
    })
    values <- run_tasks(inputs, predict_kernel, object = model,
                        cell_points = cell_points, parallel = parallel)
    inputs <- NULL
    for (k in seq_along(round)) {
      i <- round[k]
      out[bounds$first[i]:bounds$last[i]] <- if (type == "density") {
        exp(values[[k]])
      } else {
        values[[k]]
      }
    }
    values <- NULL
    free_round(sum(bounds$last[round] - bounds$first[round] + 1) *
                 length(columns))
    progress(length(round))
  }
  out
}

# Checks the columns of new points and finds the fitted variables among them,
# without copying the points: returns the column of `newdata` holding each
# variable, in fitted order.
match_columns <- function(object, newdata, arg, checked = FALSE) {
  if (!checked) check_point_types(newdata, arg)
  vars <- object$var_names
  given <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  width <- if (is.null(dim(newdata))) 1L else ncol(newdata)
  if (object$named && !is.null(given)) {
    if (!all(vars %in% given)) {
      missing <- setdiff(vars, given)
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
      width,
      if (is.null(dim(newdata)) && length(newdata) == length(vars)) {
        paste0("; a vector holds values of one variable, so give a single ",
               "point as a one-row matrix, such as `rbind(", arg, ")`")
      },
      "."
    )
  }
  seq_len(width)
}

# The kinds of `newdata` that can hold points, checked without converting:
# the values of each column are checked block by block as they are encoded.
check_point_types <- function(x, arg) {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.atomic(col) && is.null(dim(col)),
                   logical(1))
    if (any(bad)) {
      first <- which(bad)[1L]
      abort(
        "`", arg, "` must have columns that are plain vectors; column \"",
        names(x)[first], "\" is ", class(x[[first]])[1L], "."
      )
    }
    return(invisible(x))
  }
  ok <- is.atomic(x) && (is.null(dim(x)) || is.matrix(x)) &&
    (is.numeric(x) || is.logical(x) || is.null(dim(x)))
  if (!ok) {
    abort(
      "`", arg, "` must be a numeric matrix, a numeric vector or a data ",
      "frame, not ", value_kind(x), "."
    )
  }
  invisible(x)
}

# Rows `rows` of the columns `columns` of checked new points, as a double
# matrix in the fitted column order with the variable names, factor columns
# as level codes.
take_rows <- function(object, newdata, rows, columns, arg) {
  if (is.data.frame(newdata)) {
    # Column by column: each vector indexed as `[.data.frame` would index
    # it, without building a data frame of the block; a block of every row
    # is the columns themselves.
    block <- .subset(newdata, columns)
    if (length(rows) != .row_names_info(newdata, 2L)) {
      block <- lapply(block, `[`, rows)
    }
    return(encode_column_list(block, object$columns, length(rows), arg))
  }
  block <- if (is.null(dim(newdata))) {
    newdata[rows]
  } else {
    newdata[rows, columns, drop = FALSE]
  }
  encode_columns(block, object$columns, arg)
}
