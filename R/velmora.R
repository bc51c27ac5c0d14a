#' Fit a density model by boosting random partition trees
#'
#' Estimates the joint density of the columns of `x`. The data are mapped
#' from a support box onto the unit cube, and trees are fitted in stages: one
#' marginal stage per variable, in which only that variable may be split, then
#' a joint stage in which every variable may be split. Each tree is grown at
#' random on a random training part of the current residual coordinates and
#' kept only while a moving average of its improvement on the held-out part
#' stays at or above `improvement_threshold`; a rejected tree ends its stage.
#'
#' @section Support:
#' By default the support is the range of each column widened by 5% of that
#' range on each side, so that new points a little beyond the sample still
#' get a positive density. A column with no spread gets a box of half-width
#' `max(0.5, 0.05 * |value|)` around its value. The fitted density is zero
#' outside the support: [predict.velmora()] returns `-Inf` there and
#' [simulate.velmora()] never draws there.
#'
#' @section Stored data:
#' The object keeps the residual coordinates of all rows (see
#' [residuals.velmora()]) but only an evenly spaced subsample of at most
#' 2000 rows of `x` itself, used by [plot.velmora()]. Taking the rows evenly
#' spaced rather than at random leaves the random-number stream untouched.
#'
#' @param x The sample (for `print()`, a fitted model): a numeric matrix, a numeric vector (one variable) or
#'   a data frame whose columns are numeric, integer or logical. One row per
#'   observation. Missing and infinite values are not allowed.
#' @param support `NULL` for the default box (see Support), or a matrix or
#'   two-column data frame with one row per variable holding the lower and
#'   upper bound. Rows are matched to the columns of `x` by name when both
#'   have names, else taken in order. It must contain every row of `x`.
#' @param split_prob Prior probability, in (0, 1), that a node eligible for a
#'   split is split. Default 0.9.
#' @param lr_decay Exponent, at least 0, with which the learning rate
#'   shrinks for smaller nodes: a node of volume `V` uses
#'   `learning_rate * (1 - log2(V))^(-lr_decay)`. Default 0.25.
#' @param max_depth Nodes deeper than this (the root has depth 0) are not
#'   split; a whole number from 0 to 1000. Default 10.
#' @param n_trees_marginal Number of tree attempts allowed in each marginal
#'   stage, a whole number >= 0. Default 20.
#' @param n_trees_joint Number of tree attempts allowed in the joint stage, a
#'   whole number >= 0. Default 200.
#' @param learning_rate Base learning rate in (0, 1): the share by which a
#'   split moves a node's mass away from uniform towards the observed share.
#'   Default 0.1.
#' @param min_obs Nodes with fewer training observations than this are not
#'   split; a whole number >= 1. Default 10.
#' @param n_bins Number of equal bins of a node's interval; the inner bin
#'   edges are the candidate split locations. A whole number from 2 to 4096.
#'   Default 32.
#' @param train_fraction Share of the rows, in (0, 1], that grow each tree;
#'   the others measure its held-out improvement. With 1 nothing is held out
#'   and every stage runs its full budget. `floor(nrow(x) * train_fraction)`
#'   must be at least 1 and, below 1, leave at least one row out. Default
#'   0.9.
#' @param improvement_threshold A stage ends when the moving average of the
#'   held-out improvements (mean log density gains, in nats) falls below this
#'   number. Default 0.
#' @param window_size Number of recent improvements in that moving average,
#'   a whole number >= 2. Default 10.
#' @param verbose If `TRUE`, print a line at the start of every stage.
#'
#' @return An object of class `"velmora"`: a plain list (no external
#'   pointers, so [saveRDS()] and [readRDS()] round-trip it) with elements
#'   \describe{
#'     \item{`trees`}{the fitted trees in serialized form;}
#'     \item{`support`}{the support box, one row per variable;}
#'     \item{`var_names`, `data_frame`}{the variable names and whether `x`
#'       was a data frame (results of [simulate.velmora()] follow it);}
#'     \item{`tuning`}{the tuning values used;}
#'     \item{`n_obs`, `n_vars`}{the size of the sample;}
#'     \item{`tree_size`, `tree_depth`, `tree_stage`}{node count, depth and
#'       0-based stage of every kept tree (stage `j - 1` is the marginal stage
#'       of variable `j`, stage `n_vars` the joint stage);}
#'     \item{`improvement`}{a data frame with one row per tree attempt
#'       (`stage`, held-out `improvement`, `accepted`), or `NULL` when
#'       `train_fraction` is 1;}
#'     \item{`variable_importance`}{the importance of each variable, named;}
#'     \item{`residuals`}{the residual coordinates, see
#'       [residuals.velmora()];}
#'     \item{`sample`}{a subsample of `x` for plots (see Stored data);}
#'     \item{`call`}{the matched call.}
#'   }
#'
#' @seealso [predict.velmora()], [simulate.velmora()], [summary.velmora()],
#'   [plot.velmora()].
#' @export
#' @examples
#' set.seed(1)
#' fit <- velmora(faithful, n_trees_joint = 50)
#' fit
#' predict(fit, data.frame(eruptions = c(2, 4.5), waiting = c(55, 80)))
#' head(simulate(fit, 5, seed = 2))
velmora <- function(x, support = NULL,
                    split_prob = 0.9,
                    lr_decay = 0.25,
                    max_depth = 10L,
                    n_trees_marginal = 20L,
                    n_trees_joint = 200L,
                    learning_rate = 0.1,
                    min_obs = 10L,
                    n_bins = 32L,
                    train_fraction = 0.9,
                    improvement_threshold = 0,
                    window_size = 10L,
                    verbose = FALSE) {
  call <- match.call()
  tuning <- check_tuning(
    split_prob, lr_decay, max_depth, n_trees_marginal, n_trees_joint,
    learning_rate, min_obs, n_bins, train_fraction, improvement_threshold,
    window_size, verbose
  )
  data_frame <- is.data.frame(x)
  x <- as_data_matrix(x, "x")
  named <- !is.null(colnames(x))
  if (ncol(x) == 0L) {
    abort("`x` must have at least one column.")
  }
  if (nrow(x) == 0L) {
    abort("`x` must have at least one row.")
  }
  check_size(nrow(x), ncol(x), "`x`")
  check_finite(x, "x")
  check_train_size(nrow(x), tuning$train_fraction)
  # The names are kept aside: setting them on a large `x` would copy it.
  vars <- if (named) colnames(x) else paste0("V", seq_len(ncol(x)))
  if (named && anyDuplicated(vars)) {
    # New points are matched to the variables by name later on.
    abort(
      "`x` must have distinct column names; \"",
      vars[anyDuplicated(vars)], "\" appears twice."
    )
  }

  support <- if (is.null(support)) {
    default_support(x, vars)
  } else {
    check_support(support, x, vars)
  }
  fit <- native_fit(to_unit_cube(x, support), tuning)

  residuals <- t(fit$residuals_boosting)
  # The routine's d x n copy would otherwise live as long as this call.
  fit$residuals_boosting <- NULL
  colnames(residuals) <- vars
  importance <- as.vector(fit$variable_importance)
  names(importance) <- vars
  improvement <- NULL
  if (!is.null(fit$improvement_curve)) {
    improvement <- data.frame(
      stage = fit$improvement_stage,
      improvement = fit$improvement_curve,
      accepted = fit$improvement_accepted
    )
  }
  keep <- unique(round(seq(1, nrow(x), length.out = min(nrow(x), 2000L))))
  sample <- x[keep, , drop = FALSE]
  colnames(sample) <- vars

  structure(
    list(
      trees = fit$tree_list,
      support = support,
      var_names = vars,
      named = named,
      data_frame = data_frame,
      tuning = tuning[names(tuning) != "verbose"],
      n_obs = nrow(x),
      n_vars = ncol(x),
      tree_size = fit$tree_size_store,
      tree_depth = fit$max_depth_store,
      tree_stage = fit$tree_stage,
      improvement = improvement,
      variable_importance = importance,
      residuals = residuals,
      sample = sample,
      call = call
    ),
    class = "velmora"
  )
}

#' @rdname velmora
#' @param ... Unused.
#' @export
print.velmora <- function(x, ...) {
  n_trees <- length(x$trees)
  n_joint <- sum(x$tree_stage == x$n_vars)
  cat(
    "<velmora> density model of ", x$n_vars, " variable",
    if (x$n_vars > 1L) "s" else "", " fitted to ", x$n_obs, " observations\n",
    sep = ""
  )
  cat(
    "Trees: ", n_trees, " (", n_trees - n_joint, " marginal, ", n_joint,
    " joint)\n",
    sep = ""
  )
  if (!is.null(x$improvement)) {
    gain <- sum(x$improvement$improvement[x$improvement$accepted])
    cat(sprintf("Held-out improvement: %.4g nats per observation\n", gain))
  }
  invisible(x)
}

#' Residual coordinates of a fitted model
#'
#' Every observation mapped to the unit cube and then through the residual
#' map of every kept tree, in fitting order. When the model fits the data
#' well these coordinates are close to independent uniforms on \[0, 1\]; left
#' over structure (clusters, dependence) shows where the fit falls short.
#'
#' @param object A `"velmora"` object.
#' @param ... Unused.
#' @return A matrix with one row per row of the fitted data and one column
#'   per variable, values in \[0, 1\].
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' r <- residuals(fit)
#' hist(r[, "waiting"])
residuals.velmora <- function(object, ...) {
  object$residuals
}
