# The density views: one variable's curve or bars, the contours of two, and
# the matrix of pairs beyond that, with the helpers they share.

# Density levels whose upper level sets hold the probabilities `probs`, from
# the density at points drawn from that same density: the region
# {f >= c} holds P(f(X) >= c), so the level for `p` is the 1 - p quantile
# of f(X).
probability_levels <- function(density, probs) {
  density <- density[is.finite(density)]
  levels <- stats::quantile(density, 1 - probs, names = FALSE, type = 7)
  names(levels) <- format_probs(probs)
  levels
}

format_probs <- function(probs) {
  paste0(format(100 * probs, trim = TRUE, drop0trailing = TRUE), "%")
}

# A sample from the model that leaves the caller's random-number stream
# alone, as a double matrix (discrete columns as their codes).
plot_sample <- function(x, n) {
  sim <- simulate(x, n, seed = 1L)
  attr(sim, "seed") <- NULL
  sim <- data.matrix(as.data.frame(sim))
  colnames(sim) <- x$var_names
  sim
}

stored_sample <- function(x) {
  data <- data.matrix(as.data.frame(x$sample))
  colnames(data) <- x$var_names
  data
}

# Columns whose pairs get contours: continuous ones, and discrete ones with
# many values (counts, whole minutes). Factors, logicals and discrete
# columns of few values are drawn as points on their values.
smooth_columns <- function(x, data) {
  cols <- plot_columns(x)
  vapply(seq_along(cols), function(j) {
    !cols[[j]]$discrete ||
      (is.null(cols[[j]]$labels) && length(unique(data[, j])) >= 10L)
  }, logical(1))
}

# Axis of a variable: level names for coded columns.
column_axis <- function(side, col, ...) {
  if (is.null(col$labels)) {
    graphics::axis(side, ...)
  } else {
    graphics::axis(side, at = col$labels, labels = names(col$labels), ...)
  }
}

# Offsets in (-0.3, 0.3) cell widths that spread tied points apart without
# drawing random numbers, so plotting leaves the random stream alone. The
# two axes use different irrational steps, or the offsets of a pair of
# discrete variables would line up on a diagonal.
spread_ties <- function(n, step, axis = 1L) {
  rate <- c(0.6180339887498949, 0.4142135623730951)[axis]
  ((seq_len(n) * rate) %% 1 - 0.5) * 0.6 * step
}

# Plotting range of variable `j`: the central 99.5% of the stored data and
# of the simulated sample, widened a little, and never beyond a finite
# support. Quantiles rather than the range keep a few far outliers of
# heavy-tailed data from shrinking the bulk into a corner.
plot_limits <- function(x, data, sim, j) {
  col <- plot_columns(x)[[j]]
  if (!is.null(col$labels)) {
    return(range(col$labels) + c(-0.6, 0.6))
  }
  tails <- c(0.0025, 0.9975)
  values <- c(
    stats::quantile(data[, j], tails, names = FALSE),
    stats::quantile(sim[, j], tails, names = FALSE)
  )
  lim <- range(values)
  pad <- 0.08 * diff(lim)
  if (!(pad > 0)) pad <- max(0.5, 0.05 * abs(lim[1L]))
  if (col$discrete) pad <- max(pad, 0.6 * col$step)
  lim <- lim + c(-pad, pad)
  c(max(lim[1L], x$support[j, 1L]), min(lim[2L], x$support[j, 2L]))
}

plot_density <- function(x, n_grid, probs, n_sim, image, ...) {
  d <- x$n_vars
  discrete <- vapply(plot_columns(x), function(col) col$discrete, logical(1))
  if (d == 1L && discrete) {
    plot_density_bars(x, n_sim, ...)
  } else if (d == 1L) {
    plot_density_1d(x, if (is.null(n_grid)) 512L else n_grid, ...)
  } else if (d == 2L && all(smooth_columns(x, stored_sample(x)))) {
    plot_density_2d(x, if (is.null(n_grid)) 128L else n_grid, probs, n_sim,
                    image, ...)
  } else {
    plot_density_pairs(x, if (is.null(n_grid)) 60L else n_grid, probs, n_sim,
                       ...)
  }
}

plot_density_1d <- function(x, n_grid, ...) {
  var <- x$var_names
  data <- stored_sample(x)
  sim <- plot_sample(x, 2000L)
  lim <- plot_limits(x, data, sim, 1L)
  grid <- seq(lim[1L], lim[2L], length.out = n_grid)
  points <- matrix(grid, ncol = 1L, dimnames = list(NULL, var))
  dens <- stats::predict(x, points, type = "density")
  h <- graphics::hist(data[, 1L], breaks = "FD", plot = FALSE)
  graphics::plot(
    grid, dens,
    type = "n", xlab = var, ylab = "density", xlim = lim,
    ylim = c(0, max(dens, h$density)), main = "Fitted density", ...
  )
  graphics::rect(
    h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density,
    col = "grey90", border = "grey70"
  )
  graphics::lines(grid, dens, lwd = 2, col = "steelblue4")
  graphics::rug(data[, 1L], col = "#00000055")
  graphics::legend(
    "topright", legend = c("fitted density", "histogram of the data"),
    col = c("steelblue4", "grey70"), lwd = c(2, NA), pch = c(NA, 15),
    pt.cex = 1.5, bty = "n", cex = 0.8
  )
  NULL
}

# A discrete variable's distribution: the share of each value in the data
# and in a simulated sample, side by side.
plot_density_bars <- function(x, n_sim, ...) {
  col <- plot_columns(x)[[1L]]
  data <- stored_sample(x)
  sim <- plot_sample(x, n_sim)
  lim <- plot_limits(x, data, sim, 1L)
  graphics::plot(
    lim, c(0, 1), type = "n", axes = FALSE, xlab = column_label(x$var_names, col),
    ylab = "probability", ylim = c(0, 1.15 * share_bars(data, sim, col, draw = FALSE)),
    main = "Fitted distribution", ...
  )
  share_bars(data, sim, col)
  column_axis(1, col)
  graphics::axis(2)
  graphics::box()
  graphics::legend(
    "topright", legend = c("fitted (simulated)", "data"),
    fill = c("steelblue", "grey80"), border = NA, bty = "n", cex = 0.8
  )
  NULL
}

# Bars of the shares of each value in `data` (grey, left) and `sim` (blue,
# right); returns the largest share.
share_bars <- function(data, sim, col, draw = TRUE) {
  # Values are counted by their cell number, so that rounding noise in a
  # recorded value never splits one value into two bars.
  on <- data[1L]
  cell <- function(v) round((v - on) / col$step)
  cells <- sort(unique(c(cell(data), cell(sim))))
  data_share <- tabulate(match(cell(data), cells), length(cells)) / length(data)
  sim_share <- tabulate(match(cell(sim), cells), length(cells)) / length(sim)
  biggest <- max(data_share, sim_share)
  if (draw) {
    values <- on + col$step * cells
    w <- 0.35 * col$step
    graphics::rect(values - w, 0, values, data_share, col = "grey80",
                   border = NA)
    graphics::rect(values, 0, values + w, sim_share, col = "steelblue",
                   border = NA)
  }
  biggest
}

plot_density_2d <- function(x, n_grid, probs, n_sim, image, ...) {
  vars <- x$var_names
  data <- stored_sample(x)
  sim <- plot_sample(x, n_sim)
  levels <- probability_levels(stats::predict(x, sim, type = "density"), probs)
  xlim <- plot_limits(x, data, sim, 1L)
  ylim <- plot_limits(x, data, sim, 2L)
  cols <- plot_columns(x)
  gx <- plot_grid(xlim, n_grid, cols[[1L]], data[1L, 1L])
  gy <- plot_grid(ylim, n_grid, cols[[2L]], data[1L, 2L])
  points <- as.matrix(expand.grid(gx, gy))
  colnames(points) <- vars
  dens <- matrix(stats::predict(x, points, type = "density"),
                 length(gx), length(gy))
  graphics::plot(
    xlim, ylim, type = "n",
    xlab = column_label(vars[1L], cols[[1L]]),
    ylab = column_label(vars[2L], cols[[2L]]),
    xaxs = "i", yaxs = "i",
    main = "Fitted density: regions of highest density", ...
  )
  if (image) {
    graphics::image(
      gx, gy, dens, add = TRUE,
      col = grDevices::hcl.colors(64, "Blues 3", rev = TRUE)[1:48]
    )
  }
  for (j in which(vapply(cols, function(col) col$discrete, logical(1)))) {
    data[, j] <- data[, j] + spread_ties(nrow(data), cols[[j]]$step, j)
  }
  graphics::points(data, pch = 20, cex = 0.5, col = "#00000066")
  draw_contours(gx, gy, dens, levels)
  graphics::box()
  graphics::mtext(
    paste0("Contours enclose ", paste(names(levels), collapse = ", "),
           " of the probability"),
    side = 3, line = 0.3, cex = 0.8
  )
  list(probs = probs, levels = levels)
}

# Grid of a plotting axis. The fitted function is constant across the cell
# of a discrete value, so one point per cell, at the values themselves
# (`on` is one of them), is enough there.
plot_grid <- function(lim, n_grid, col, on) {
  if (col$discrete) {
    k <- seq(ceiling((lim[1L] - on) / col$step), floor((lim[2L] - on) / col$step))
    if (length(k) >= 2L && length(k) <= n_grid) {
      return(on + col$step * k)
    }
  }
  seq(lim[1L], lim[2L], length.out = n_grid)
}

# Contours drawn from the outermost (largest probability) region inwards.
# Each level is labelled once, on its longest piece, so that the many small
# islands of a piecewise constant density do not each carry a label; the
# labels of nested levels sit at different places along their pieces.
draw_contours <- function(gx, gy, z, levels, labcex = 0.7, label = TRUE) {
  n <- length(levels)
  cols <- contour_colours(n)
  for (i in rev(seq_len(n))) {
    pieces <- grDevices::contourLines(gx, gy, z, levels = levels[[i]])
    if (length(pieces) == 0L) next
    for (piece in pieces) {
      graphics::lines(piece$x, piece$y, col = cols[i], lwd = 1.5)
    }
    if (!label) next
    piece <- pieces[[which.max(vapply(pieces, function(p) {
      sum(sqrt(diff(p$x)^2 + diff(p$y)^2))
    }, numeric(1)))]]
    at <- max(1L, round(length(piece$x) * i / (n + 1L)))
    text <- names(levels)[i]
    w <- graphics::strwidth(text, cex = labcex) * 0.6
    h <- graphics::strheight(text, cex = labcex) * 0.8
    graphics::rect(piece$x[at] - w, piece$y[at] - h, piece$x[at] + w,
                   piece$y[at] + h, col = "#FFFFFFCC", border = NA)
    graphics::text(piece$x[at], piece$y[at], text, col = cols[i],
                   cex = labcex, font = 2)
  }
}

contour_colours <- function(n) {
  grDevices::hcl.colors(n + 2L, "Reds 3")[seq_len(n)]
}

# Gaussian kernel estimate of a 2-d sample on a grid, with a
# normal-reference bandwidth that stays robust to clusters.
kde_grid <- function(px, py, gx, gy) {
  bw <- function(v) {
    s <- min(stats::sd(v), stats::IQR(v) / 1.349)
    if (!(s > 0)) s <- stats::sd(v)
    if (!(s > 0)) s <- 1
    1.06 * s * length(v)^(-1 / 6)
  }
  hx <- bw(px)
  hy <- bw(py)
  kx <- stats::dnorm(outer(gx, px, "-") / hx) / hx
  ky <- stats::dnorm(outer(gy, py, "-") / hy) / hy
  (kx %*% t(ky)) / length(px)
}

# Bilinear interpolation of a grid of values at points, clamped to the grid.
interpolate_grid <- function(gx, gy, z, px, py) {
  locate <- function(g, p) {
    i <- findInterval(p, g, all.inside = TRUE)
    t <- pmin(pmax((p - g[i]) / (g[i + 1L] - g[i]), 0), 1)
    list(i = i, t = t)
  }
  a <- locate(gx, px)
  b <- locate(gy, py)
  nx <- length(gx)
  at <- function(i, j) z[i + (j - 1L) * nx]
  (1 - a$t) * (1 - b$t) * at(a$i, b$i) + a$t * (1 - b$t) * at(a$i + 1L, b$i) +
    (1 - a$t) * b$t * at(a$i, b$i + 1L) + a$t * b$t * at(a$i + 1L, b$i + 1L)
}

plot_density_pairs <- function(x, n_grid, probs, n_sim, ...) {
  ranked <- names(sort(x$variable_importance, decreasing = TRUE))
  shown <- x$var_names %in% ranked[seq_len(min(6L, length(ranked)))]
  vars <- x$var_names[shown]
  cols <- plot_columns(x)[shown]
  k <- length(vars)
  data <- stored_sample(x)
  sim_all <- plot_sample(x, n_sim)
  limits <- lapply(match(vars, x$var_names), function(j) {
    plot_limits(x, data, sim_all, j)
  })
  data <- data[, vars, drop = FALSE]
  sim_all <- sim_all[, vars, drop = FALSE]
  shown_sim <- sim_all[seq_len(min(nrow(data), nrow(sim_all))), , drop = FALSE]

  old <- graphics::par(
    mfrow = c(k, k), mar = rep(0.25, 4), oma = c(4.5, 3, 4.5, 3),
    mgp = c(2, 0.5, 0), tcl = -0.3
  )
  on.exit(graphics::par(old))
  # One kernel estimate per pair, shared by its two panels.
  pairs <- t(which(upper.tri(diag(k)), arr.ind = TRUE))
  # A discrete variable with few values gets no kernel estimate: its
  # points sit on the values, spread apart a little.
  smooth <- smooth_columns(x, stored_sample(x))[shown]
  grids <- lapply(seq_len(ncol(pairs)), function(p) {
    i <- pairs[1L, p]
    j <- pairs[2L, p]
    if (!smooth[i] || !smooth[j]) {
      return(list(levels = rep(NA_real_, length(probs))))
    }
    gx <- seq(limits[[i]][1L], limits[[i]][2L], length.out = n_grid)
    gy <- seq(limits[[j]][1L], limits[[j]][2L], length.out = n_grid)
    z <- kde_grid(sim_all[, i], sim_all[, j], gx, gy)
    lev <- probability_levels(
      interpolate_grid(gx, gy, z, sim_all[, i], sim_all[, j]), probs
    )
    list(gx = gx, gy = gy, z = z, levels = lev)
  })
  pair_index <- matrix(0L, k, k)
  pair_index[t(pairs)] <- seq_len(ncol(pairs))
  for (r in seq_len(k)) {
    for (cc in seq_len(k)) {
      if (r == cc) {
        diagonal_panel(data[, r], sim_all[, r], limits[[r]],
                       column_label(vars[r], cols[[r]]), cols[[r]])
      } else {
        g <- grids[[pair_index[min(r, cc), max(r, cc)]]]
        graphics::plot(
          limits[[cc]], limits[[r]], type = "n", axes = FALSE,
          xaxs = "i", yaxs = "i", ...
        )
        shown_points <- if (r < cc) data else shown_sim
        px <- shown_points[, cc]
        py <- shown_points[, r]
        if (cols[[cc]]$discrete) {
          px <- px + spread_ties(length(px), cols[[cc]]$step, 1L)
        }
        if (cols[[r]]$discrete) {
          py <- py + spread_ties(length(py), cols[[r]]$step, 2L)
        }
        graphics::points(px, py, pch = 20, cex = 0.4,
                         col = if (r < cc) "#00000066" else "#B2182B55")
        if (!is.null(g$z)) {
          # Above the diagonal the pair is shown transposed.
          if (r < cc) {
            draw_contours(g$gy, g$gx, t(g$z), g$levels, label = FALSE)
          } else {
            draw_contours(g$gx, g$gy, g$z, g$levels, label = FALSE)
          }
        }
        graphics::box(col = "grey40")
      }
      if (r == k && cc %% 2L == 1L) column_axis(1, cols[[cc]], cex.axis = 0.7)
      if (r == 1L && cc %% 2L == 0L) column_axis(3, cols[[cc]], cex.axis = 0.7)
      if (cc == 1L && r %% 2L == 0L) column_axis(2, cols[[r]], cex.axis = 0.7, las = 1)
      if (cc == k && r %% 2L == 1L) column_axis(4, cols[[r]], cex.axis = 0.7, las = 1)
    }
  }
  graphics::mtext(
    "Data (upper panels) and simulated sample (lower panels)",
    side = 3, outer = TRUE, line = 2.6, font = 2
  )
  graphics::mtext(
    "Contours: regions that hold the stated share of each pair's fitted probability",
    side = 3, outer = TRUE, line = 1.6, cex = 0.8
  )
  graphics::par(fig = c(0, 1, 0, 1), oma = rep(0, 4), mar = rep(0, 4),
                new = TRUE)
  graphics::plot.new()
  graphics::legend(
    "bottom", legend = format_probs(probs), col = contour_colours(length(probs)),
    lwd = 2, horiz = TRUE, bty = "n", cex = 0.9, title = NULL
  )
  levels <- vapply(grids, function(g) g$levels, numeric(length(probs)))
  levels <- matrix(levels, nrow = length(probs), dimnames = list(
    format_probs(probs), paste(vars[pairs[1L, ]], vars[pairs[2L, ]], sep = ":")
  ))
  list(probs = probs, levels = levels)
}

diagonal_panel <- function(data, sim, lim, name, col) {
  if (col$discrete) {
    top <- share_bars(data, sim, col, draw = FALSE) * 1.35
    graphics::plot(lim, c(0, top), type = "n", axes = FALSE, xaxs = "i",
                   yaxs = "i")
    share_bars(data, sim, col)
    graphics::text(mean(lim), top * 0.88, name, font = 2, cex = 1.1)
    graphics::box(col = "grey40")
    return(invisible())
  }
  h <- graphics::hist(data, breaks = "FD", plot = FALSE)
  dens <- stats::density(sim, n = 256L, from = lim[1L], to = lim[2L])
  top <- max(h$density, dens$y) * 1.35
  graphics::plot(lim, c(0, top), type = "n", axes = FALSE, xaxs = "i",
                 yaxs = "i")
  graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density,
                 col = "grey90", border = "grey70")
  graphics::lines(dens$x, dens$y, col = "steelblue4", lwd = 1.5)
  graphics::text(mean(lim), top * 0.88, name, font = 2, cex = 1.1)
  graphics::box(col = "grey40")
}
