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
  data <- x$sample
  if (is.null(data)) {
    return(NULL)
  }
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

# Axis of a variable: level names for coded columns, dates and times for
# Date and POSIXct ones (held as days and seconds since 1970).
column_axis <- function(side, col, ...) {
  if (!is.null(col$labels)) {
    return(graphics::axis(side, at = col$labels, labels = names(col$labels), ...))
  }
  if (col$type %in% c("Date", "POSIXct")) {
    horizontal <- side %in% c(1L, 3L)
    lim <- graphics::par("usr")[if (horizontal) 1:2 else 3:4]
    if (graphics::par(if (horizontal) "xlog" else "ylog")) lim <- 10^lim
    if (col$type == "Date") {
      return(graphics::axis.Date(side, as.Date(lim, origin = "1970-01-01"), ...))
    }
    tz <- if (is.na(col$tz)) "" else col$tz
    return(graphics::axis.POSIXct(
      side, as.POSIXct(lim, origin = "1970-01-01", tz = tz), ...
    ))
  }
  at <- graphics::axTicks(side)
  graphics::axis(side, at = at, labels = tick_labels(at), ...)
}

# Tick labels in one style on every axis, log or not: plain numbers (R
# writes 5e+02 beside 50 and 200 on a log axis, and 2e+05 on a linear one),
# with thousands marked when the numbers are long, and the decimals the
# finest tick needs. Only ticks too small or too large to write plainly are
# all written in powers of ten.
tick_labels <- function(at) {
  size <- abs(at[at != 0])
  out <- if (length(size) > 0L && (min(size) < 1e-5 || max(size) >= 1e9)) {
    format(at, scientific = TRUE, trim = TRUE, drop0trailing = TRUE)
  } else {
    mark <- if (length(size) > 0L && max(size) >= 1e4) "," else ""
    format(signif(at, 12), scientific = FALSE, big.mark = mark, trim = TRUE)
  }
  out[at == 0] <- "0"
  out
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
plot_limits <- function(x, data, sim, j, logged = FALSE) {
  col <- plot_columns(x)[[j]]
  if (!is.null(col$labels)) {
    return(range(col$labels) + c(-0.6, 0.6))
  }
  # On a log axis the range and its margins are found in log units; the
  # simulated points below zero are off that axis.
  tf <- axis_scale(logged)
  tails <- c(0.0025, 0.9975)
  values <- c(
    stats::quantile(tf$to(data[, j]), tails, names = FALSE, na.rm = TRUE),
    stats::quantile(tf$to(sim[, j]), tails, names = FALSE, na.rm = TRUE)
  )
  lim <- range(values)
  pad <- 0.08 * diff(lim)
  if (!(pad > 0)) pad <- if (logged) 0.1 else max(0.5, 0.05 * abs(lim[1L]))
  lim <- tf$from(lim + c(-pad, pad))
  if (col$discrete && !logged) {
    lim <- lim + c(-1, 1) * max(0, 0.6 * col$step - pad)
  }
  c(max(lim[1L], x$support[j, 1L]), min(lim[2L], x$support[j, 2L]))
}

# The map from data units to the units in which an axis is even (log10 on a
# log axis) and back. Values a log axis cannot show become NA.
axis_scale <- function(logged) {
  if (logged) {
    list(to = function(v) log10(ifelse(v > 0, v, NA_real_)),
         from = function(t) 10^t)
  } else {
    list(to = identity, from = identity)
  }
}

plot_density <- function(x, n_grid, probs, n_sim, image, vars, select,
                         logged, ...) {
  d <- x$n_vars
  discrete <- vapply(plot_columns(x), function(col) col$discrete, logical(1))
  if (d == 1L && discrete) {
    plot_density_bars(x, n_sim, logged, ...)
  } else if (d == 1L) {
    plot_density_1d(x, if (is.null(n_grid)) 512L else n_grid, logged, ...)
  } else if (d == 2L && is.null(vars) &&
             all(smooth_columns(x, stored_sample(x)))) {
    plot_density_2d(x, if (is.null(n_grid)) 128L else n_grid, probs, n_sim,
                    image, logged, ...)
  } else {
    plot_density_pairs(x, if (is.null(n_grid)) 60L else n_grid, probs, n_sim,
                       vars, select, logged, ...)
  }
}

plot_density_1d <- function(x, n_grid, logged = FALSE, ...) {
  var <- x$var_names
  data <- stored_sample(x)
  sim <- plot_sample(x, 2000L)
  lim <- plot_limits(x, data, sim, 1L, logged)
  grid <- plot_grid(lim, n_grid, list(discrete = FALSE), 0, logged)
  points <- matrix(grid, ncol = 1L, dimnames = list(NULL, var))
  dens <- stats::predict(x, points, type = "density")
  values <- data[, 1L]
  if (logged) {
    # On a log axis the histogram is one of log10 values, so the curve is
    # the density of log10 of the variable: f(x) x log(10).
    dens <- dens * grid * log(10)
    h <- graphics::hist(log10(values), breaks = "FD", plot = FALSE)
    h$breaks <- 10^h$breaks
  } else {
    h <- graphics::hist(values, breaks = "FD", plot = FALSE)
  }
  graphics::plot(
    grid, dens,
    type = "n", xlab = var, xlim = lim, xaxs = "i", log = if (logged) "x" else "",
    ylab = if (logged) paste0("density of log10(", var, ")") else "density",
    ylim = c(0, max(dens, h$density)), main = "Fitted density", axes = FALSE,
    ...
  )
  column_axis(1, plot_columns(x)[[1L]])
  graphics::axis(2)
  graphics::box()
  graphics::rect(
    h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density,
    col = "grey90", border = "grey70"
  )
  graphics::lines(grid, dens, lwd = 2, col = "steelblue4")
  # The few points beyond the plotting range are left off the rug.
  graphics::rug(values[values >= lim[1L] & values <= lim[2L]],
                col = "#00000055")
  graphics::legend(
    "topright", legend = c("fitted density", "histogram of the data"),
    col = c("steelblue4", "grey70"), lwd = c(2, NA), pch = c(NA, 15),
    pt.cex = 1.5, bty = "n", cex = 0.8
  )
  NULL
}

# A discrete variable's distribution: the share of each value in the data
# and in a simulated sample, side by side.
plot_density_bars <- function(x, n_sim, logged = FALSE, ...) {
  col <- plot_columns(x)[[1L]]
  data <- stored_sample(x)
  sim <- plot_sample(x, n_sim)
  lim <- plot_limits(x, data, sim, 1L, logged)
  graphics::plot(
    lim, c(0, 1), type = "n", axes = FALSE, log = if (logged) "x" else "",
    xlab = column_label(x$var_names, col),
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

# Most bars across a discrete column's range: a column of many values
# (grams, metres) gets bars of several cells each, or they would be too
# thin to see.
share_bar_count <- 40L

# Bars of the shares of each value in `data` (grey, left) and `sim` (blue,
# right); returns the largest share.
share_bars <- function(data, sim, col, draw = TRUE) {
  # Values are counted by their cell number, so that rounding noise in a
  # recorded value never splits one value into two bars.
  on <- data[1L]
  step <- col$step
  cell <- function(v) round((v - on) / step)
  span <- diff(range(c(cell(data), cell(sim)), na.rm = TRUE)) + 1
  if (is.null(col$labels) && span > share_bar_count) {
    group <- ceiling(span / share_bar_count)
    first <- min(c(cell(data), cell(sim)), na.rm = TRUE)
    on <- on + step * (first + (group - 1) / 2)
    step <- step * group
    cell <- function(v) {
      floor((round((v - data[1L]) / col$step) - first) / group)
    }
  }
  cells <- sort(unique(c(cell(data), cell(sim))))
  data_share <- tabulate(match(cell(data), cells), length(cells)) / length(data)
  sim_share <- tabulate(match(cell(sim), cells), length(cells)) / length(sim)
  biggest <- max(data_share, sim_share)
  if (draw) {
    values <- on + step * cells
    w <- 0.35 * step
    graphics::rect(values - w, 0, values, data_share, col = "grey80",
                   border = NA)
    graphics::rect(values, 0, values + w, sim_share, col = "steelblue",
                   border = NA)
  }
  biggest
}

# What the view of two variables draws, in data units: the grid `gx` x `gy`
# with the density `z` on it (of log10 of a logged variable), the edges `bx`, `by` of the image cells, and
# the contour pieces at the probability levels.
density_panel_2d <- function(x, n_grid, probs, n_sim, logged = c(FALSE, FALSE)) {
  vars <- x$var_names
  data <- stored_sample(x)
  sim <- plot_sample(x, n_sim)
  levels <- probability_levels(
    stats::predict(x, sim, type = "density") * axis_jacobian(sim, logged),
    probs
  )
  xlim <- plot_limits(x, data, sim, 1L, logged[1L])
  ylim <- plot_limits(x, data, sim, 2L, logged[2L])
  cols <- plot_columns(x)
  gx <- plot_grid(xlim, n_grid, cols[[1L]], data[1L, 1L], logged[1L])
  gy <- plot_grid(ylim, n_grid, cols[[2L]], data[1L, 2L], logged[2L])
  points <- as.matrix(expand.grid(gx, gy))
  colnames(points) <- vars
  z <- matrix(stats::predict(x, points, type = "density") *
                axis_jacobian(points, logged),
              length(gx), length(gy))
  list(
    xlim = xlim, ylim = ylim, gx = gx, gy = gy, z = z,
    bx = cell_edges(gx, xlim, logged[1L], cols[[1L]]$discrete),
    by = cell_edges(gy, ylim, logged[2L], cols[[2L]]$discrete),
    levels = levels, contours = contour_pieces(gx, gy, z, levels, logged)
  )
}

# On a log axis the image and the regions are those of the density of
# log10 of the variable, f(x) x log(10), as the 1-d view draws it: the
# points fill the drawn plane by that density, and the regions of highest
# density of f itself would sit to the left of them on a skewed variable.
# Rows with a non-positive logged value get 0.
axis_jacobian <- function(points, logged) {
  out <- rep(1, nrow(points))
  for (j in which(logged)) {
    v <- points[, j]
    out <- out * ifelse(v > 0, v * log(10), 0)
  }
  out
}

plot_density_2d <- function(x, n_grid, probs, n_sim, image,
                            logged = c(FALSE, FALSE), ...) {
  vars <- x$var_names
  cols <- plot_columns(x)
  panel <- density_panel_2d(x, n_grid, probs, n_sim, logged)
  graphics::plot(
    panel$xlim, panel$ylim, type = "n",
    xlab = column_label(vars[1L], cols[[1L]]),
    ylab = column_label(vars[2L], cols[[2L]]),
    xaxs = "i", yaxs = "i", log = paste0(c("x", "y")[logged], collapse = ""),
    main = "Fitted density: regions of highest density", axes = FALSE, ...
  )
  column_axis(1, cols[[1L]])
  column_axis(2, cols[[2L]])
  if (image) {
    graphics::image(
      panel$bx, panel$by, panel$z, add = TRUE,
      col = grDevices::hcl.colors(64, "Blues 3", rev = TRUE)[1:48]
    )
  }
  data <- stored_sample(x)
  for (j in which(vapply(cols, function(col) col$discrete, logical(1)))) {
    data[, j] <- data[, j] + spread_ties(nrow(data), cols[[j]]$step, j)
  }
  graphics::points(data, pch = 20, cex = 0.5, col = "#00000066")
  draw_contours(panel$contours, logged = logged)
  graphics::box()
  graphics::mtext(
    paste0("Contours enclose ", paste(names(panel$levels), collapse = ", "),
           " of the probability"),
    side = 3, line = 0.3, cex = 0.8
  )
  list(probs = probs, levels = panel$levels)
}

# Grid of a plotting axis. The fitted function is constant across the cell
# of a discrete value, so one point per cell, at the values themselves
# (`on` is one of them), is enough there.
plot_grid <- function(lim, n_grid, col, on, logged = FALSE) {
  if (col$discrete) {
    k <- seq(ceiling((lim[1L] - on) / col$step), floor((lim[2L] - on) / col$step))
    if (length(k) >= 2L && length(k) <= n_grid) {
      return(on + col$step * k)
    }
  }
  tf <- axis_scale(logged)
  tf$from(seq(tf$to(lim[1L]), tf$to(lim[2L]), length.out = n_grid))
}

# Edges of the image cells around grid points `g`: halfway between
# neighbours in the units where the axis is even, so that on a log axis each
# cell is centred on its point as drawn. The cells of a discrete grid are
# the values' own cells, halfway in data units. The outer edges stop at the
# plotting limits `lim`.
cell_edges <- function(g, lim, logged = FALSE, discrete = FALSE) {
  tf <- axis_scale(logged && !discrete)
  t <- tf$to(g)
  n <- length(t)
  edges <- tf$from(c(
    t[1L] - (t[2L] - t[1L]) / 2, (t[-1L] + t[-n]) / 2,
    t[n] + (t[n] - t[n - 1L]) / 2
  ))
  pmin(pmax(edges, lim[1L]), lim[2L])
}

# Contour lines of `z` on the grid `gx` x `gy`, found in the units where the
# axes are even and returned in data units: one list of pieces per level.
# Found in data units instead, the lines would cut straight across cells
# that a log axis draws curved, and part from the image.
contour_pieces <- function(gx, gy, z, levels, logged = c(FALSE, FALSE)) {
  fx <- axis_scale(logged[1L])
  fy <- axis_scale(logged[2L])
  lapply(levels, function(level) {
    lapply(grDevices::contourLines(fx$to(gx), fy$to(gy), z, levels = level),
           function(p) list(x = fx$from(p$x), y = fy$from(p$y)))
  })
}

# Contours drawn from the outermost (largest probability) region inwards.
# Each level is labelled once, on its longest piece, so that the many small
# islands of a piecewise constant density do not each carry a label; the
# labels of nested levels sit at different places along their pieces.
draw_contours <- function(contours, labcex = 0.7, label = TRUE,
                          logged = c(FALSE, FALSE)) {
  n <- length(contours)
  cols <- contour_colours(n)
  fx <- axis_scale(logged[1L])
  fy <- axis_scale(logged[2L])
  for (i in rev(seq_len(n))) {
    pieces <- contours[[i]]
    if (length(pieces) == 0L) next
    for (piece in pieces) {
      graphics::lines(piece$x, piece$y, col = cols[i], lwd = 1.5)
    }
    if (!label) next
    # Lengths and the label box are measured in the units where the axes
    # are even, as the user coordinates of a log axis are.
    piece <- pieces[[which.max(vapply(pieces, function(p) {
      sum(sqrt(diff(fx$to(p$x))^2 + diff(fy$to(p$y))^2))
    }, numeric(1)))]]
    at <- max(1L, round(length(piece$x) * i / (n + 1L)))
    text <- names(contours)[i]
    w <- graphics::strwidth(text, cex = labcex) * 0.6
    h <- graphics::strheight(text, cex = labcex) * 0.8
    px <- fx$to(piece$x[at])
    py <- fy$to(piece$y[at])
    graphics::rect(fx$from(px - w), fy$from(py - h), fx$from(px + w),
                   fy$from(py + h), col = "#FFFFFFCC", border = NA)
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
    # In d dimensions the normal reference is (4 / (d + 2))^(1 / (d + 4)) *
    # s * n^(-1 / (d + 4)); for d = 2 the constant is exactly 1 (1.06 is the
    # one-dimensional constant, which goes with n^(-1 / 5)).
    s * length(v)^(-1 / 6)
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

# At most this many variables share one page of pairs.
max_pair_vars <- 6L

# Dependence of each pair of columns of `data`: the mutual information
# (nats) of their ranks binned into equal bins, less its mean under
# independence, (r - 1)(c - 1) / 2n for the r x c cells that hold values.
# Ranks make it blind to skew, and tied values share a bin, so a column of
# a few values shows no dependence unless it has some.
pair_dependence <- function(data) {
  n <- nrow(data)
  d <- ncol(data)
  k <- max(2L, min(10L, floor(sqrt(n / 5))))
  bins <- apply(data, 2L, function(v) {
    u <- rank(v, ties.method = "average") / (n + 1)
    pmin(pmax(ceiling(u * k), 1L), k)
  })
  bins <- matrix(bins, n, d)
  out <- matrix(0, d, d, dimnames = list(colnames(data), colnames(data)))
  for (i in seq_len(d - 1L)) {
    for (j in (i + 1L):d) {
      joint <- matrix(tabulate(bins[, i] + k * (bins[, j] - 1L), k * k), k, k) / n
      expected <- outer(rowSums(joint), colSums(joint))
      seen <- joint > 0
      mi <- sum(joint[seen] * log(joint[seen] / expected[seen]))
      null <- (sum(rowSums(joint) > 0) - 1) * (sum(colSums(joint) > 0) - 1) / (2 * n)
      out[i, j] <- out[j, i] <- mi - null
    }
  }
  out
}

# The variables of the matrix of pairs, as column numbers in the order
# drawn. All of them when they fit on a page; else those of the most
# dependent pairs in the data, strongest first, so that each such pair is
# drawn, or the most important ones. Importance rewards many small
# refinements of a margin, as the ties of a rounded column invite, so it is
# the worse guide to what the pairs show.
choose_pair_vars <- function(x, data, select = "dependence") {
  d <- ncol(data)
  if (d <= max_pair_vars) {
    return(seq_len(d))
  }
  by_importance <- order(x$variable_importance, decreasing = TRUE)
  if (select == "importance") {
    return(by_importance[seq_len(max_pair_vars)])
  }
  dep <- pair_dependence(data)
  pairs <- which(upper.tri(dep), arr.ind = TRUE)
  strength <- dep[pairs]
  pairs <- pairs[strength > 0, , drop = FALSE][
    order(strength[strength > 0], decreasing = TRUE), , drop = FALSE]
  chosen <- unique(c(c(t(pairs)), by_importance))
  chosen[seq_len(max_pair_vars)]
}

plot_density_pairs <- function(x, n_grid, probs, n_sim, vars = NULL,
                               select = "dependence",
                               logged = rep(FALSE, x$n_vars), ...) {
  data <- stored_sample(x)
  sim_all <- plot_sample(x, n_sim)
  if (!is.null(vars)) select <- NULL
  index <- if (is.null(vars)) choose_pair_vars(x, data, select) else vars
  left_out <- x$var_names[-index]
  vars <- x$var_names[index]
  cols <- plot_columns(x)[index]
  smooth <- smooth_columns(x, data)[index]
  logged <- logged[index]
  k <- length(vars)
  limits <- lapply(seq_len(k), function(r) {
    plot_limits(x, data, sim_all, index[r], logged[r])
  })
  data <- data[, index, drop = FALSE]
  sim_all <- sim_all[, index, drop = FALSE]
  shown_sim <- sim_all[seq_len(min(nrow(data), nrow(sim_all))), , drop = FALSE]
  scales <- lapply(logged, axis_scale)

  # Below the matrix: the tick labels, the key of the contours and, when
  # variables are left out, the line that names them, each on lines of its
  # own.
  old <- graphics::par(
    mfrow = c(k, k), mar = rep(0.25, 4),
    oma = c(if (length(left_out) > 0L) 5.5 else 4.5, 3, 4.5, 3),
    mgp = c(2, 0.5, 0), tcl = -0.3
  )
  on.exit(graphics::par(old))
  # One kernel estimate per pair, shared by its two panels. On a log axis it
  # is a kernel estimate of the log values, whose regions are those the
  # points fill as drawn.
  pairs <- t(which(upper.tri(diag(k)), arr.ind = TRUE))
  # A discrete variable with few values gets no kernel estimate: its
  # points sit on the values, spread apart a little.
  grids <- lapply(seq_len(ncol(pairs)), function(p) {
    i <- pairs[1L, p]
    j <- pairs[2L, p]
    if (!smooth[i] || !smooth[j]) {
      return(list(levels = rep(NA_real_, length(probs))))
    }
    gx <- plot_grid(limits[[i]], n_grid, list(discrete = FALSE), 0, logged[i])
    gy <- plot_grid(limits[[j]], n_grid, list(discrete = FALSE), 0, logged[j])
    px <- scales[[i]]$to(sim_all[, i])
    py <- scales[[j]]$to(sim_all[, j])
    keep <- !is.na(px) & !is.na(py)
    px <- px[keep]
    py <- py[keep]
    tx <- scales[[i]]$to(gx)
    ty <- scales[[j]]$to(gy)
    z <- kde_grid(px, py, tx, ty)
    lev <- probability_levels(interpolate_grid(tx, ty, z, px, py), probs)
    list(z = z, levels = lev,
         contours = contour_pieces(gx, gy, z, lev, logged[c(i, j)]))
  })
  pair_index <- matrix(0L, k, k)
  pair_index[t(pairs)] <- seq_len(ncol(pairs))
  y_axis_column <- pair_y_axis_columns(k)
  for (r in seq_len(k)) {
    for (cc in seq_len(k)) {
      if (r == cc) {
        diagonal_panel(data[, r], sim_all[, r], limits[[r]],
                       column_label(vars[r], cols[[r]]), cols[[r]], logged[r])
      } else {
        g <- grids[[pair_index[min(r, cc), max(r, cc)]]]
        graphics::plot(
          limits[[cc]], limits[[r]], type = "n", axes = FALSE,
          xaxs = "i", yaxs = "i",
          log = paste0(c("x", "y")[logged[c(cc, r)]], collapse = ""), ...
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
        on_axes <- (!logged[cc] | px > 0) & (!logged[r] | py > 0)
        graphics::points(px[on_axes], py[on_axes], pch = 20, cex = 0.4,
                         col = if (r < cc) "#00000066" else "#B2182B55")
        if (!is.null(g$z)) {
          # Above the diagonal the pair is shown transposed.
          contours <- g$contours
          if (r < cc) {
            contours <- lapply(contours, lapply, function(p) {
              list(x = p$y, y = p$x)
            })
          }
          draw_contours(contours, label = FALSE, logged = logged[c(cc, r)])
        }
        graphics::box(col = "grey40")
      }
      if (r == k && cc %% 2L == 1L) column_axis(1, cols[[cc]], cex.axis = 0.7)
      if (r == 1L && cc %% 2L == 0L) column_axis(3, cols[[cc]], cex.axis = 0.7)
      if (cc == y_axis_column[r]) {
        column_axis(if (cc == 1L) 2 else 4, cols[[r]], cex.axis = 0.7, las = 1)
      }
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
  # The key sits on the line above the note: its inset is that line's
  # height as a share of the figure.
  note_lines <- if (length(left_out) > 0L) 1.4 else 0
  graphics::legend(
    "bottom", legend = format_probs(probs), col = contour_colours(length(probs)),
    lwd = 2, horiz = TRUE, bty = "n", cex = 0.9, title = NULL,
    inset = c(0, note_lines * graphics::par("csi") / graphics::par("fin")[2L])
  )
  if (length(left_out) > 0L) {
    graphics::mtext(left_out_note(left_out, select), side = 1, line = -1.2,
                    cex = 0.75, col = "grey25")
  }
  levels <- vapply(grids, function(g) g$levels, numeric(length(probs)))
  levels <- matrix(levels, nrow = length(probs), dimnames = list(
    format_probs(probs), paste(vars[pairs[1L, ]], vars[pairs[2L, ]], sep = ":")
  ))
  list(probs = probs, levels = levels, vars = vars, left_out = left_out)
}

# The column of the panel whose side marks each row's values in a k x k
# matrix: alternately the right (odd rows) and the left (even rows), but
# never a diagonal panel, whose vertical scale is a density; with an odd k
# the last row's right panel is diagonal, so that row is marked on the left.
pair_y_axis_columns <- function(k) {
  rows <- seq_len(k)
  column <- ifelse(rows %% 2L == 0L, 1L, k)
  column[column == rows] <- 1L
  column
}

# The line under the matrix that names the variables not drawn.
left_out_note <- function(left_out, select) {
  names <- if (length(left_out) > 8L) {
    paste0(paste(left_out[1:7], collapse = ", "), " and ",
           length(left_out) - 7L, " more")
  } else {
    paste(left_out, collapse = ", ")
  }
  if (is.null(select)) {
    return(paste0("Not shown: ", names))
  }
  paste0("Not shown: ", names, " (chosen by ", select, "; pick with `vars`)")
}

diagonal_panel <- function(data, sim, lim, name, col, logged = FALSE) {
  if (col$discrete) {
    top <- share_bars(data, sim, col, draw = FALSE) * 1.35
    graphics::plot(lim, c(0, top), type = "n", axes = FALSE, xaxs = "i",
                   yaxs = "i", log = if (logged) "x" else "")
    share_bars(data, sim, col)
    graphics::text(if (logged) sqrt(prod(lim)) else mean(lim), top * 0.88,
                   name, font = 2, cex = 1.1)
    graphics::box(col = "grey40")
    return(invisible())
  }
  # On a log axis the histogram and the curve are those of the log values.
  tf <- axis_scale(logged)
  sim <- tf$to(sim)
  h <- graphics::hist(tf$to(data), breaks = "FD", plot = FALSE)
  h$breaks <- tf$from(h$breaks)
  dens <- stats::density(sim[!is.na(sim)], n = 256L, from = tf$to(lim[1L]),
                         to = tf$to(lim[2L]))
  dens$x <- tf$from(dens$x)
  top <- max(h$density, dens$y) * 1.35
  graphics::plot(lim, c(0, top), type = "n", axes = FALSE, xaxs = "i",
                 yaxs = "i", log = if (logged) "x" else "")
  graphics::rect(h$breaks[-length(h$breaks)], 0, h$breaks[-1L], h$density,
                 col = "grey90", border = "grey70")
  graphics::lines(dens$x, dens$y, col = "steelblue4", lwd = 1.5)
  graphics::text(tf$from(mean(tf$to(lim))), top * 0.88, name, font = 2,
                 cex = 1.1)
  graphics::box(col = "grey40")
}
