#' Plot a fitted density model
#'
#' Four views of a fit, chosen by `which`:
#' 1. `"density"`: the fitted density. One variable: the density curve above
#'    a histogram of the stored data. Two variables: probability contours
#'    (see below) over the data, on top of an image of the density. More:
#'    a matrix of panels of at most 6 variables (see Choice of variables),
#'    with the probability contours of each pair over the data (upper
#'    panels) and over an equally large simulated sample (lower panels),
#'    and each variable's histogram with its fitted marginal density on the
#'    diagonal.
#' 2. `"improvement"`: the held-out improvement of every tree attempt in
#'    order, rejected attempts marked with a cross. Up to 6 stages share one
#'    panel, coloured by stage and named above their attempts; with more,
#'    each stage gets a small panel on its own scale. Only stages with
#'    attempts are drawn; of more than 8 marginal stages, those of the 8
#'    most important coordinates and the joint stage, the others named
#'    beneath. A blend of two bases draws a view for each of its
#'    components, titled with its weight and base.
#' 3. `"importance"`: each variable's share of the total importance,
#'    sorted, written beside its point; on a log axis when the shares span
#'    more than a factor of 20. Of more than 25 variables (or more than the
#'    device has room for), the 20 most important (fewer on a short
#'    device) get a row each; a last row shows the span of the others'
#'    shares, with a tick at each, and their total, and their names follow
#'    beneath, most important first, on up to three lines, ending with how
#'    many are left unnamed.
#' 4. `"residuals"`: a check of the fit, described under Residual
#'    diagnostic.
#'
#' The data shown are the subsample of at most 2000 rows kept in the object,
#' or, with `newdata`, evenly spaced rows of `newdata` (at most 2000, rows
#' with a missing value left out), whose residual coordinates (see
#' [residuals.velmora()]) the residual view then shows. A model read by
#' [velmora_load()] from a file saved without its training rows has no rows
#' of its own: its density and residual views need `newdata`.
#' Constant columns are left out: the views show the density of the other
#' columns at their values. Axes of Date and POSIXct columns are marked
#' with dates and times (in the column's time zone); numeric axes, log or
#' not, with plain numbers (thousands marked from 10,000 on), unless their
#' ticks are too small or too large for that.
#'
#' The improvement and residual views show the coordinates the trees split,
#' named by the variables: under a mixture base (see [velmora()]) the
#' coordinate of a variable is that variable given the ones before it, and
#' it carries the variable's name, with a note beneath saying so; under a
#' whitening base a coordinate is a principal axis, named by its number and
#' by the variables with the largest squared loadings on it, as many (up
#' to two) as carry 80% of them, "..." marking that more do:
#' `"PC1 (Wind, Temp)"`.
#'
#' @section Choice of variables:
#' With more than 6 variables, the matrix of panels shows 6. By default
#' (`select = "dependence"`) they are those of the most dependent pairs in
#' the stored data, strongest first, so that each such pair has its panel:
#' dependence is the mutual information of the pair's ranks in a table of
#' equal bins, less what independent columns give on average, so that
#' neither skew nor tied values make a pair look dependent. Remaining
#' places go to the most important variables. `select = "importance"`
#' takes the most important variables instead. The variables left out are
#' named under the matrix. `vars` picks the variables, and their order,
#' directly; it also gives the matrix of panels for a model of two.
#'
#' @section Log axes:
#' `log` names variables drawn on a log axis: a skewed positive column is
#' then readable. The grid of the density, the image cells, the contours
#' and the kernel estimates of the pairs are all computed in log units, so
#' image, contours and points stay aligned; histograms and the curve of the
#' view of one variable are those of the log10 values. Simulated points at
#' or below zero are off such an axis. In the views of one or two variables,
#' `"x"`, `"y"` and `"xy"` name the axes as in base graphics.
#'
#' @section Discrete columns:
#' Axis titles mark discrete columns, and factor and logical columns are
#' labelled by their levels. A discrete column's distribution is drawn as
#' bars: the share of each value in the data (grey) and in `n_sim` points
#' simulated from the model (blue); for a column of many values, the share
#' of each group of neighbouring values, at most 40 bars across its range. Points of discrete columns are spread a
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
#' uniform sample of that size. With more than 8 variables, the 8 curves
#' that stray furthest are coloured and named in the key, the others drawn
#' in grey and named beneath. With one variable the right panel is a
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
#' the trees (for a blend of two bases, those of its first component; see
#' [residuals.velmora()]), so they flatter the model a little; compare settings by the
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
#' @param vars Variables of the matrix of panels, as names or column
#'   numbers, in the order drawn; `NULL` (the default) chooses them (see
#'   Choice of variables).
#' @param select How the matrix of panels chooses its variables when there
#'   are more than 6 and `vars` is `NULL`: `"dependence"` or `"importance"`.
#' @param log Names of the variables to draw on a log axis (positive,
#'   numeric columns only), or `NULL` for none. On a log axis the curve, the
#'   image and the regions of highest density are those of the density of
#'   log10 of the variable, so that they sit where the points are densest as
#'   drawn.
#' @param newdata Rows to show in place of the stored ones, as for
#'   [predict.velmora()], or `NULL` (the default) for the rows kept in the
#'   model.
#' @param ... Passed on to the underlying plotting function.
#' @return Invisibly, a list with one element per panel drawn, named as in
#'   `which`. For `"density"`: `probs`, and `levels`, the density levels of
#'   the contours (named by probability; with more than two variables, or a
#'   discrete one, a matrix with one column per pair of the kernel
#'   estimates, `NA` for pairs drawn without contours, and `vars` and
#'   `left_out`, the variables drawn and not drawn). For `"improvement"`:
#'   `stages`, the labels of the stages drawn, and `more`, those of the
#'   coordinates whose stages are left out, most important first (for a
#'   blend of two bases, lists of them, one per component, each drawn in a
#'   view of its own). For `"importance"`: `share`, each variable's share,
#'   sorted decreasing; `shown`, the variables with a row of their own, and
#'   `more`, the others, both most important first. For `"residuals"`: `pair`, the names of the two
#'   residual coordinates of the scatterplot (columns of
#'   [residuals.velmora()]), `mutual_information`, its value
#'   `under_independence` and `spearman`; `labels`, the label of every
#'   coordinate, named by the coordinate; `shown` and `more`, the labels of
#'   the curves named in the key and of those drawn in grey.
#' @export
#' @examples
#' set.seed(1)
#' fit <- velmora(faithful, n_trees_joint = 50)
#' plot(fit, which = "density")
#' plot(fit, which = "residuals")
#' plot(fit, which = 2:3)
#' levels <- plot(fit, which = "density", image = FALSE)$density$levels
#' levels
#'
#' # A skewed positive column on a log axis, and a choice of variables.
#' wide <- data.frame(
#'   income = exp(rnorm(400, 10, 1)), age = rnorm(400, 40, 10),
#'   score = round(rnorm(400, 50, 10)), noise = runif(400)
#' )
#' wide$spend <- wide$income * exp(rnorm(400, -2, 0.3))
#' fit_wide <- velmora(wide, discrete = "score", n_trees_joint = 30)
#' plot(fit_wide, which = "density", log = c("income", "spend"),
#'      vars = c("income", "spend", "age"), n_sim = 2000)
#' plot(fit_wide, which = "importance")
plot.velmora <- function(x, which = 1:4,
                         ask = length(which) > 1L && grDevices::dev.interactive(),
                         n_grid = NULL, probs = c(0.25, 0.5, 0.75, 0.95),
                         n_sim = 10000L, image = TRUE, vars = NULL,
                         select = c("dependence", "importance"), log = NULL,
                         newdata = NULL, ...) {
  x <- check_model(x, "x")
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
  x <- plot_rows(x, newdata, which)
  # The views show the fitted columns: the density of the model without its
  # constant columns is the density given their values.
  x["constants"] <- list(NULL)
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

# The model with the rows the views `which` show: those of `newdata` when
# given (their residual coordinates in place of the stored ones), else the
# stored ones, which a model saved without its training rows lacks.
plot_rows <- function(x, newdata, which) {
  if (is.null(newdata)) {
    if (1L %in% which && is.null(x$sample)) {
      abort_no_rows("The density view of plot()")
    }
    if (4L %in% which && !has_residuals(x)) {
      abort_no_rows("The residual view of plot()")
    }
    return(x)
  }
  rows <- residual_rows(x, newdata, "newdata")
  rows <- rows[!rowSums(is.na(rows)), , drop = FALSE]
  if (nrow(rows) == 0L) {
    abort("`newdata` must hold a row without missing values.")
  }
  if (4L %in% which) {
    # The residual view shows the first component.
    components <- model_components(x)
    components[[1L]]$residuals <- residual_coordinates(components[[1L]], x$columns, rows)
    for (k in seq_along(components)[-1L]) components[[k]]["residuals"] <- list(NULL)
    x <- components_to_stored(x, components)
  }
  keep <- unique(round(seq(1, nrow(rows), length.out = min(nrow(rows), 2000L))))
  x$sample <- unname(rows[keep, , drop = FALSE])
  x
}

# Per variable: whether it is discrete, its cell width, and the labels of
# its codes (factor level k is code k, FALSE and TRUE are 0 and 1).
plot_columns <- function(x) {
  lapply(seq_len(x$n_vars), function(j) {
    col <- x$columns[[j]]
    row <- column_kind_of(col)
    discrete <- row$mass
    step <- if (discrete) col$step else 1
    labels <- if (!is.null(row$labels)) row$labels(col)
    list(discrete = discrete, type = col$type, step = step, labels = labels,
         tz = col$tz)
  })
}

# Axis title of a variable; discrete columns say so.
column_label <- function(name, col) {
  if (!col$discrete) {
    return(name)
  }
  paste0(name, " (", if (!is.null(col$labels)) col$type else "discrete", ")")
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
    if (!is.null(data) && any(data[, j] <= 0)) {
      abort("`log` names \"", x$var_names[j], "\", which has values <= 0;",
            " a log axis needs positive values.")
    }
  }
  logged
}
