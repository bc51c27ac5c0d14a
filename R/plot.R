#' Plot a fitted density model
#'
#' Three views of a fit, chosen by `which`:
#' 1. `"density"`: the fitted density. One variable: the density curve over
#'    the support above a histogram of the stored data. Two variables: an
#'    image of the density with contours and the data. More: a scatterplot
#'    matrix of the (at most 6) most important variables, data in the upper
#'    panels and an equally large simulated sample in the lower panels.
#' 2. `"improvement"`: the held-out improvement of every tree attempt in
#'    order, coloured by stage, rejected attempts marked with a cross.
#' 3. `"importance"`: the variable importance, sorted.
#'
#' The data shown are the subsample of at most 2000 rows kept in the object.
#' The simulated sample of the third density view uses a fixed seed and
#' leaves the random-number stream as it was.
#'
#' @param x A `"velmora"` object.
#' @param which Panels to draw: numbers 1 to 3 or their names (see above).
#' @param ask Ask before each new page when several panels are drawn on an
#'   interactive device.
#' @param n_grid Number of grid points per axis of the density views.
#' @param ... Passed on to the underlying plotting function.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- velmora(faithful, n_trees_joint = 50)
#' plot(fit, which = "density")
#' plot(fit, which = 2:3)
plot.velmora <- function(x, which = 1:3,
                         ask = length(which) > 1L && grDevices::dev.interactive(),
                         n_grid = NULL, ...) {
  panels <- c("density", "improvement", "importance")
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
    any(!which %in% 1:3)) {
    abort("`which` must hold panel numbers between 1 and 3.")
  }
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask))
  }
  for (w in which) {
    switch(w,
      plot_density(x, n_grid, ...),
      plot_improvement(x, ...),
      plot_importance(x, ...)
    )
  }
  invisible(x)
}

plot_density <- function(x, n_grid, ...) {
  d <- x$n_vars
  if (d == 1L) {
    plot_density_1d(x, if (is.null(n_grid)) 512L else n_grid, ...)
  } else if (d == 2L) {
    plot_density_2d(x, if (is.null(n_grid)) 128L else n_grid, ...)
  } else {
    plot_density_pairs(x, ...)
  }
}

plot_density_1d <- function(x, n_grid, ...) {
  var <- x$var_names
  lim <- plot_limits(x, 1L)
  grid <- seq(lim[1L], lim[2L], length.out = n_grid)
  points <- matrix(grid, ncol = 1L, dimnames = list(NULL, var))
  dens <- stats::predict(x, points, type = "density")
  h <- graphics::hist(x$sample[, 1L], breaks = "FD", plot = FALSE)
  graphics::plot(
    grid, dens,
    type = "n", xlab = var, ylab = "density",
    ylim = c(0, max(dens, h$density)), main = "Fitted density", ...
  )
  graphics::rect(
    h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density,
    col = "grey90", border = "grey70"
  )
  graphics::lines(grid, dens, lwd = 2, col = "steelblue4")
  graphics::rug(x$sample[, 1L])
}

plot_density_2d <- function(x, n_grid, ...) {
  vars <- x$var_names
  gx <- seq(plot_limits(x, 1L)[1L], plot_limits(x, 1L)[2L], length.out = n_grid)
  gy <- seq(plot_limits(x, 2L)[1L], plot_limits(x, 2L)[2L], length.out = n_grid)
  points <- as.matrix(expand.grid(gx, gy))
  colnames(points) <- vars
  dens <- matrix(stats::predict(x, points, type = "density"), n_grid, n_grid)
  graphics::image(
    gx, gy, dens,
    col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
    xlab = vars[1L], ylab = vars[2L], main = "Fitted density", ...
  )
  graphics::contour(gx, gy, dens, add = TRUE, drawlabels = FALSE,
                    col = "grey30", nlevels = 8)
  graphics::points(x$sample, pch = 20, cex = 0.4, col = "#00000066")
}

plot_density_pairs <- function(x, ...) {
  vars <- names(sort(x$variable_importance, decreasing = TRUE))
  vars <- x$var_names[x$var_names %in% vars[seq_len(min(6L, length(vars)))]]
  data <- x$sample[, vars, drop = FALSE]
  sim <- simulate(x, nrow(data), seed = 1L)
  sim <- as.matrix(sim)[, vars, drop = FALSE]
  attr(sim, "seed") <- NULL
  both <- rbind(data, sim)
  from_data <- rep(c(TRUE, FALSE), each = nrow(data))
  panel <- function(upper) {
    function(px, py, ...) {
      keep <- if (upper) from_data else !from_data
      graphics::points(px[keep], py[keep], pch = 20, cex = 0.4,
                       col = if (upper) "#00000066" else "#B2182B66")
    }
  }
  graphics::pairs(
    both,
    upper.panel = panel(TRUE), lower.panel = panel(FALSE),
    main = "Data (upper) and simulated sample (lower)", ...
  )
}

# A finite support as it is; otherwise the range of the stored data, widened
# as the body of a map is, and cut at a finite bound.
plot_limits <- function(x, j) {
  s <- x$support[j, ]
  if (all(is.finite(s))) {
    return(s)
  }
  r <- range(x$sample[, j])
  r <- r + c(-1, 1) * 0.05 * max(diff(r), 1e-8)
  c(max(r[1L], s[1L]), min(r[2L], s[2L]))
}

plot_improvement <- function(x, ...) {
  # Several fits improve alike; the first one stands for them.
  imp <- model_members(x)[[1L]]$improvement
  if (is.null(imp) || nrow(imp) == 0L) {
    graphics::plot.new()
    graphics::title(main = "Held-out improvement")
    graphics::text(0.5, 0.5, "No held-out records (train_fraction = 1 or no attempts).")
    return(invisible())
  }
  stage_names <- c(if (is.null(x$coord_names)) x$var_names else x$coord_names, "joint")
  cols <- grDevices::hcl.colors(length(stage_names), "Dark 3")
  attempt <- seq_len(nrow(imp))
  graphics::plot(
    attempt, imp$improvement,
    col = cols[imp$stage + 1L], pch = ifelse(imp$accepted, 19, 4),
    xlab = "tree attempt", ylab = "held-out improvement (nats)",
    main = "Held-out improvement", ...
  )
  graphics::abline(h = x$tuning$improvement_threshold, lty = 2, col = "grey50")
  starts <- which(diff(imp$stage) != 0) + 0.5
  graphics::abline(v = starts, col = "grey80")
  shown <- sort(unique(imp$stage)) + 1L
  graphics::legend(
    "topright", legend = stage_names[shown], col = cols[shown], pch = 19,
    bty = "n", cex = 0.8
  )
}

plot_importance <- function(x, ...) {
  imp <- sort(x$variable_importance)
  old <- graphics::par(mar = c(4, max(4, max(nchar(names(imp))) * 0.6), 3, 1))
  on.exit(graphics::par(old))
  graphics::barplot(
    imp, horiz = TRUE, las = 1, col = "steelblue",
    xlab = "importance", main = "Variable importance", ...
  )
}
