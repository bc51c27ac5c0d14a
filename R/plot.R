#' Plot a fitted density model
#'
#' Four views of a fit, chosen by `which`:
#' 1. `"density"`: the fitted density. One variable: the density curve above
#'    a histogram of the stored data. Two variables: probability contours
#'    (see below) over the data, on top of an image of the density. More:
#'    a matrix of panels for the (at most 6) most important variables, with
#'    the probability contours of each pair over the data (upper panels) and
#'    over an equally large simulated sample (lower panels), and each
#'    variable's histogram with its fitted marginal density on the diagonal.
#' 2. `"improvement"`: the held-out improvement of every tree attempt in
#'    order, coloured by stage, rejected attempts marked with a cross.
#' 3. `"importance"`: the variable importance, sorted.
#' 4. `"residuals"`: a check of the fit, described under Residual
#'    diagnostic.
#'
#' The data shown are the subsample of at most 2000 rows kept in the object.
#'
#' @section Discrete columns:
#' Axis titles mark discrete columns, and factor and logical columns are
#' labelled by their levels. A discrete column's distribution is drawn as
#' bars: the share of each value in the data (grey) and in `n_sim` points
#' simulated from the model (blue). Points of discrete columns are spread a
#' little inside their cells, by a fixed pattern rather than at random, so
#' that tied points stay visible. A discrete column of many values (10 or
#' more in the data, not a factor or logical), such as whole minutes, gets
#' contours as a continuous one does; there the fitted function is the
#' probability of the discrete value's cell times the density of the
#' others, constant across each cell. A panel with a discrete column of few
#' values has no contours, and the view of two variables with such a column
#' is the matrix of panels.
#'
#' @section Probability contours:
#' A contour labelled 75% bounds the smallest region that holds 75% of the
#' fitted probability: the points whose density is at least the level `c`
#' with \eqn{P(f(X) \ge c) = 0.75}{P(f(X) >= c) = 0.75}. The levels are
#' estimated from `n_sim` points simulated from the model: the level for
#' probability `p` is the `1 - p` quantile of the fitted density at those
#' points. With the default 10000 points the probability enclosed by a
#' contour is off by at most about 0.01 (two standard errors of a share).
#'
#' With more than two variables the contours of a panel are those of the
#' two-variable marginal density of that pair. It has no closed form, so it
#' is estimated by a Gaussian kernel estimate of the same simulated sample
#' (normal-reference bandwidth), and its levels are found as above. The
#' kernel estimate smooths the sharp edges of the fitted density a little.
#'
#' The simulated sample uses a fixed seed and leaves the random-number
#' stream as it was, so plotting never changes what a later `set.seed()`
#' sequence produces, and the same model always gives the same picture.
#'
#' The plotting range of each variable covers the central 99.5% of the
#' stored data and of the simulated sample, widened by 8% on each side, and
#' is clipped to the support where the support is finite; the few most
#' extreme data points of a heavy-tailed variable may fall outside it.
#'
#' @section Residual diagnostic:
#' The residual coordinates (see [residuals.velmora()]) are independent and
#' uniform on \[0, 1\] when the model fits. The left panel shows, for each
#' variable, the sorted residuals minus the uniform quantiles they should
#' match; the grey band is the 95% Kolmogorov-Smirnov band of a single
#' uniform sample of that size. With one variable the right panel is a
#' histogram of the residuals. With two or more it is a scatterplot of the
#' two residual coordinates that are most dependent, measured by the mutual
#' information of their binned values (a k x k table of equal bins, k up to
#' 10 so that about 5 or more rows fall in a cell; at most 100000 evenly
#' spaced rows are used); the subtitle gives that
#' figure, what independence alone would give on average, and Spearman's
#' rank correlation.
#'
#' A good fit: every curve stays inside the band, flat around zero, and the
#' scatterplot looks like an even cloud of points filling the square, with a
#' mutual information near its value under independence.
#'
#' A poor fit: a curve that leaves the band shows a marginal the model got
#' wrong (an S shape means the fitted spread is too wide or too narrow; a
#' step, a cluster or a gap the model smoothed away). Clusters, stripes,
#' empty corners or a diagonal trend in the scatterplot show dependence the
#' trees did not capture: allow more joint trees (`n_trees_joint`), or a
#' lower `improvement_threshold`.
#'
#' The residuals are those of all fitted rows, including the rows that grew
#' the trees, so they flatter the model a little; compare settings by the
#' log-likelihood of held-out rows ([predict.velmora()]).
#'
#' @param x A `"velmora"` object.
#' @param which Panels to draw: numbers 1 to 4 or their names (see above).
#' @param ask Ask before each new page when several panels are drawn on an
#'   interactive device.
#' @param n_grid Number of grid points per axis of the density views; by
#'   default 512 for one variable, 128 for two and 60 per panel for more.
#' @param probs Probabilities enclosed by the contours, in (0, 1).
#' @param n_sim Number of points simulated to find the contour levels (and,
#'   with more than two variables, to estimate the pairwise densities), a
#'   whole number >= 100.
#' @param image With two variables, draw the image of the density under
#'   the contours (darker is denser; the colours have no further scale).
#' @param ... Passed on to the underlying plotting function.
#' @return Invisibly, a list with one element per panel drawn, named as in
#'   `which`. For `"density"`: `probs`, and `levels`, the density levels of
#'   the contours (named by probability; with more than two variables, or a
#'   discrete one, a matrix with one column per pair of the kernel
#'   estimates, `NA` for pairs drawn without contours). For
#'   `"residuals"`: `pair`, the names of the two residual coordinates shown,
#'   `mutual_information`, its value `under_independence` and `spearman`.
#'   Other panels give `NULL`.
#' @export
#' @examples
#' set.seed(1)
#' fit <- velmora(faithful, n_trees_joint = 50)
#' plot(fit, which = "density")
#' plot(fit, which = "residuals")
#' plot(fit, which = 2:3)
#' levels <- plot(fit, which = "density", image = FALSE)$density$levels
#' levels
plot.velmora <- function(x, which = 1:4,
                         ask = length(which) > 1L && grDevices::dev.interactive(),
                         n_grid = NULL, probs = c(0.25, 0.5, 0.75, 0.95),
                         n_sim = 10000L, image = TRUE, vars = NULL,
                         select = c("dependence", "importance"), log = NULL,
                         ...) {
  panels <- c("density", "improvement", "importance", "residuals")
  if (is.character(which)) {
    bad <- setdiff(which, panels)
    if (length(bad) > 0L) {
      abort(
        "`which` must name panels among ",
        paste0("\"", panels, "\"", collapse = ", "), ", not \"", bad[1L], "\"."
      )
    }
    which <- match(which, panels)
  }
  if (!is.numeric(which) || length(which) == 0L || anyNA(which) ||
    any(!which %in% seq_along(panels))) {
    abort("`which` must hold panel numbers between 1 and ", length(panels), ".")
  }
  if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) ||
    any(probs <= 0 | probs >= 1)) {
    abort("`probs` must hold probabilities strictly between 0 and 1.")
  }
  probs <- sort(unique(probs))
  n_sim <- check_whole(n_sim, "n_sim", 100L)
  if (!is.null(n_grid)) n_grid <- check_whole(n_grid, "n_grid", 2L, 4096L)
  check_flag(image, "image")
  vars <- check_plot_vars(x, vars)
  select <- match.arg(select)
  logged <- check_plot_log(x, log)
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask))
  }
  out <- list()
  for (w in which) {
    drawn <- switch(w,
      plot_density(x, n_grid, probs, n_sim, image, vars, select, logged, ...),
      plot_improvement(x, ...),
      plot_importance(x, ...),
      plot_residuals(x, ...)
    )
    out[panels[w]] <- list(drawn)
  }
  invisible(out)
}

# Per variable: whether it is discrete, its cell width, and the labels of
# its codes (factor level k is code k, FALSE and TRUE are 0 and 1). A model
# without column descriptions has continuous columns only.
plot_columns <- function(x) {
  lapply(seq_len(x$n_vars), function(j) {
    col <- if (is.list(x$columns)) x$columns[[j]] else NULL
    discrete <- isTRUE(col$discrete)
    type <- if (is.character(col$type)) col$type[1L] else "double"
    step <- if (discrete && is.numeric(col$step) && isTRUE(col$step > 0)) {
      col$step[1L]
    } else {
      1
    }
    labels <- if (!discrete) {
      NULL
    } else if (type %in% c("factor", "ordered", "character")) {
      stats::setNames(seq_along(col$levels), col$levels)
    } else if (type == "logical") {
      c("FALSE" = 0, "TRUE" = 1)
    }
    list(discrete = discrete, type = type, step = step, labels = labels)
  })
}

# Axis title of a variable; discrete columns say so.
column_label <- function(name, col) {
  if (!col$discrete) {
    return(name)
  }
  kind <- if (col$type %in% c("factor", "ordered", "logical", "character")) {
    col$type
  } else {
    "discrete"
  }
  paste0(name, " (", kind, ")")
}

# The variables picked by `vars`, as column numbers in the order given, or
# NULL to let the density view choose.
check_plot_vars <- function(x, vars) {
  if (is.null(vars)) {
    return(NULL)
  }
  if (is.character(vars) && length(vars) > 0L && !anyNA(vars)) {
    bad <- setdiff(vars, x$var_names)
    if (length(bad) > 0L) {
      abort("`vars` must name variables of the model; \"", bad[1L],
            "\" is not one of them.")
    }
    vars <- match(vars, x$var_names)
  } else if (!is.numeric(vars) || length(vars) == 0L || anyNA(vars) ||
             any(vars != round(vars)) || any(vars < 1 | vars > x$n_vars)) {
    abort("`vars` must hold variable names or column numbers between 1 and ",
          x$n_vars, ".")
  }
  vars <- as.integer(vars)
  if (anyDuplicated(vars)) {
    abort("`vars` must not name a variable twice; \"",
          x$var_names[vars[anyDuplicated(vars)]], "\" appears twice.")
  }
  vars
}

# Which variables are drawn on a log axis, as a logical vector over the
# variables. `log` names them; "x", "y" and "xy" name the axes of the views
# of one or two variables, as in base graphics, unless a variable has that
# name. A log axis needs a continuous column with positive data.
check_plot_log <- function(x, log) {
  logged <- rep(FALSE, x$n_vars)
  if (is.null(log) || identical(log, "")) {
    return(logged)
  }
  if (!is.character(log) || anyNA(log)) {
    abort("`log` must name the variables to draw on a log axis.")
  }
  if (!all(log %in% x$var_names) && length(log) == 1L &&
      log %in% c("x", "y", "xy", "yx") && x$n_vars <= 2L) {
    axes <- strsplit(log, "")[[1L]]
    if ("y" %in% axes && x$n_vars < 2L) {
      abort("`log` = \"", log, "\" needs a second variable on the y axis;",
            " the view of one variable has its variable on the x axis.")
    }
    log <- x$var_names[match(axes, c("x", "y"))]
  }
  bad <- setdiff(log, x$var_names)
  if (length(bad) > 0L) {
    abort("`log` must name variables of the model; \"", bad[1L],
          "\" is not one of them.")
  }
  logged[match(log, x$var_names)] <- TRUE
  cols <- plot_columns(x)
  data <- stored_sample(x)
  for (j in which(logged)) {
    if (!is.null(cols[[j]]$labels)) {
      abort("`log` names \"", x$var_names[j], "\", a ", cols[[j]]$type,
            " column; only numeric columns can be drawn on a log axis.")
    }
    if (any(data[, j] <= 0)) {
      abort("`log` names \"", x$var_names[j], "\", which has values <= 0;",
            " a log axis needs positive values.")
    }
  }
  logged
}
