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
#' Each variable has a lower and an upper bound, and either may be infinite.
#' By default every variable is unbounded, `(-Inf, Inf)`, so that every
#' finite point gets a positive density, however far from the data. Each
#' variable is mapped onto \[0, 1\] by a fixed, monotone map chosen by its
#' bounds, and the trees are fitted on the unit cube:
#' \itemize{
#'   \item both bounds finite: the affine map of the box, as in velmora
#'     0.1.0 (a model fitted with the same finite box under the same seed has
#'     the same trees);
#'   \item unbounded: an affine body over the sample range, holding 1/1.1
#'     (about 91%) of \[0, 1\], and on each side a tail holding the rest,
#'     0.05/1.1 (about 4.5%). On the sample range this is the affine map of
#'     the range widened by 5% on each side, the default box of velmora
#'     0.1.0. Beyond the sample the density of the map falls off
#'     exponentially, with a scale of 5% of the sample range, and after 30
#'     scales like `1 / x^2`, so that its logarithm stays finite for every
#'     finite `x`;
#'   \item half-bounded, such as `c(0, Inf)` for positive data: an affine
#'     body from the finite bound to the extreme value of the sample, and one
#'     tail on the open side.
#' }
#' A column with no spread gets a body of half-width `max(0.5, 0.05 *
#' |value|)` around its value. The choice of this map is measured in the
#' package's benchmarks (`bench/README.md` in the sources). The density in
#' data units is the density on the unit cube times the derivative of the
#' maps, computed in log form, so that it stays finite and accurate far out
#' (at `1e300`, say). The density
#' is zero outside a finite bound: [predict.velmora()] returns `-Inf` there
#' and [simulate.velmora()] never draws there. The maps are stored in the
#' model as plain numbers (element `maps`).
#'
#' @section Discrete columns:
#' Integer, logical, factor, ordered-factor and character columns of `x` are
#' discrete, and so are numeric columns named in `discrete` or `step`. Each
#' value of a discrete column owns a cell: `[v - step/2, v + step/2]`, where
#' `step` is 1 for integers, logicals (FALSE is 0, TRUE is 1) and factor
#' level codes (level k is k), and for a numeric column the smallest gap
#' between its distinct values unless given in `step`. The trees are fitted to
#' the data with each discrete value spread uniformly inside its cell, so
#' that the model does not pile mass onto the recorded values.
#'
#' The spreading draws from R's generator before the trees are grown:
#' `nrow(x)` uniform numbers per discrete column, all rows of the first
#' discrete column, then of the next, in column order. A model without
#' discrete columns draws nothing extra, and a fit stays reproducible under
#' [set.seed()].
#'
#' Factor, character and logical columns have the bounded support that
#' covers their cells (any row given for them in `support` is replaced).
#' Integer and other discrete numeric columns follow the rules of
#' continuous columns, with finite bounds moved out to the edge of the cell
#' of the first and last value inside them.
#'
#' [predict.velmora()] then gives the log of the probability of the discrete
#' values times the density of the continuous ones, and
#' [simulate.velmora()] returns each column in its class.
#'
#' A numeric column in which at most a quarter of the values are distinct
#' is heavily tied, as recorded values are: unless `discrete` or `step` is
#' given, the fit says so once, naming the column. It stays continuous.
#'
#' @section Stored data:
#' The object keeps the residual coordinates of all rows (see
#' [residuals.velmora()]) but only an evenly spaced subsample of at most
#' 2000 rows of `x` itself, used by [plot.velmora()]. Taking the rows evenly
#' spaced rather than at random leaves the random-number stream untouched.
#'
#' @param x The sample (for `print()`, a fitted model): a numeric matrix, a
#'   numeric vector (one variable) or a data frame whose columns are numeric,
#'   integer, logical, factor, ordered factor or character. One row per
#'   observation. Missing and infinite values are not allowed.
#' @param support `NULL` for the default, unbounded in every variable (see
#'   Support), or a matrix or two-column data frame with one row per variable
#'   holding the lower and upper bound; `-Inf` and `Inf` are allowed. Rows are
#'   matched to the columns of `x` by name when both have names, else taken in
#'   order. It must contain every row of `x`.
#' @param discrete Which numeric columns hold recorded values (whole
#'   minutes, counts stored as doubles) and are discrete, see Discrete
#'   columns. `NULL` (the default) makes integer, logical, factor and
#'   character columns discrete and the others continuous. Column names or
#'   numbers add those columns to the discrete ones; one `TRUE` or `FALSE`
#'   per column gives the choice for every column (integer columns may then
#'   be continuous; factor, character and logical columns are always
#'   discrete).
#' @param step Cell widths of discrete numeric columns, as a named vector
#'   such as `c(waiting = 1)`: the step at which each column was recorded.
#'   Naming a column here makes it discrete. Columns not named get the
#'   smallest gap between their distinct values (1 for integer columns).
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
#'     \item{`format_version`}{the version of this layout, an integer (2;
#'       models saved by velmora 0.1.0 have none and are read as version 1).
#'       A model of a version this package does not know is refused with an
#'       error rather than misread;}
#'     \item{`trees`}{the fitted trees in serialized form;}
#'     \item{`support`}{the support, one row per variable (lower and upper
#'       bound, possibly infinite);}
#'     \item{`maps`}{the map of each variable onto \[0, 1\]: a list of
#'       numbers and a type string per variable (see Support);}
#'     \item{`columns`}{one list per variable describing its column: `type`
#'       in the data, `levels`, whether it is `discrete`, and the `step`
#'       and `origin` (a value on its grid) of its cells;}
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
#'
#' # Mixed columns: whole minutes, a factor and a logical.
#' mixed <- data.frame(
#'   waiting = faithful$waiting,
#'   long = faithful$eruptions > 3,
#'   kind = factor(ifelse(faithful$waiting > 70, "late", "early"))
#' )
#' fit2 <- velmora(mixed, discrete = "waiting", n_trees_joint = 50)
#' fit2
#' predict(fit2, data.frame(waiting = 80, long = TRUE, kind = "late"))
#' str(simulate(fit2, 5, seed = 2))
velmora <- function(x, support = NULL,
                    discrete = NULL,
                    step = NULL,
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
  named <- data_frame || !is.null(colnames(x))
  columns <- column_info(x, discrete, step)
  if (length(columns) == 0L) {
    abort("`x` must have at least one column.")
  }
  x <- encode_columns(x, columns, "x")
  if (nrow(x) == 0L) {
    abort("`x` must have at least one row.")
  }
  check_size(nrow(x), ncol(x), "`x`")
  check_finite(x, "x")
  check_train_size(nrow(x), tuning$train_fraction)
  vars <- colnames(x)
  if (named && anyDuplicated(vars)) {
    # New points are matched to the variables by name later on.
    abort(
      "`x` must have distinct column names; \"",
      vars[anyDuplicated(vars)], "\" appears twice."
    )
  }

  # Discrete values are spread over their cells before anything else draws
  # from the generator.
  spread <- spread_columns(x, columns)
  support <- if (is.null(support)) {
    default_support(spread)
  } else {
    check_support(cover_coded_rows(support, columns), x)
  }
  support <- cell_support(support, columns)
  maps <- fit_maps(spread, support)
  fit <- native_fit(to_unit(spread, maps), tuning)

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
      format_version = format_version,
      trees = fit$tree_list,
      support = support,
      maps = maps,
      columns = columns,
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
  model <- check_model(x, "x")
  discrete <- describe_discrete(model_columns(model))
  n_trees <- length(model$trees)
  n_joint <- sum(model$tree_stage == model$n_vars)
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
  if (length(discrete) > 0L) {
    cat(strwrap(
      paste0("Discrete: ", paste(discrete, collapse = ", ")),
      exdent = 2L
    ), sep = "\n")
  }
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
  check_model(object)$residuals
}
