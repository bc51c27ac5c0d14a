# The diagnostic views: held-out improvement of the tree attempts, variable
# importance and the residual check.

# Beyond this many stages, each stage gets a panel of its own.
max_stages_in_one_panel <- 6L

# The stages of an improvement table that have attempts, in the order they
# ran, with the rows of each.
improvement_stages <- function(imp, stage_names) {
  stages <- unique(imp$stage)
  rows <- lapply(stages, function(s) which(imp$stage == s))
  names(rows) <- stage_names[stages + 1L]
  rows
}

# One view per component, each titled with its weight and base when there
# are several; the stages drawn, a list of them per component then.
plot_improvement <- function(x, ...) {
  components <- model_components(x)
  threshold <- x$tuning$improvement_threshold
  if (length(components) == 1L) {
    return(improvement_view(components[[1L]], threshold, "", ...))
  }
  stages <- lapply(seq_along(components), function(i) {
    k <- components[[i]]
    tag <- sprintf(", component %d (weight %s, base %s)", i,
                   format(k$weight, digits = 3), base_label(k$base))
    improvement_view(k, threshold, tag, ...)$stages
  })
  list(stages = stages)
}

# The improvement view of one component, `tag` added to its title.
improvement_view <- function(component, threshold, tag, ...) {
  # Several fits improve alike; the first one stands for them.
  imp <- component$members[[1L]]$improvement
  if (is.null(imp) || length(imp$stage) == 0L) {
    graphics::plot.new()
    graphics::title(main = paste0("Held-out improvement", tag))
    graphics::text(0.5, 0.5, "No held-out records (train_fraction = 1 or no attempts).")
    return(list(stages = character()))
  }
  stage_names <- c(component$coord_names, "joint")
  stages <- improvement_stages(imp, stage_names)
  if (length(stages) > max_stages_in_one_panel) {
    improvement_panels(imp, stages, threshold, tag, ...)
  } else {
    improvement_one_panel(imp, stages, threshold, tag, ...)
  }
  list(stages = names(stages))
}

# Every attempt in order, coloured by stage; each stage is named above its
# stretch of attempts, outside the plotting region, so no name hides a point.
improvement_one_panel <- function(imp, stages, threshold, tag = "", ...) {
  cols <- grDevices::hcl.colors(max(2L, length(stages)), "Dark 3")
  colour <- integer(length(imp$stage))
  for (s in seq_along(stages)) colour[stages[[s]]] <- s
  old <- graphics::par(mar = c(5.5, 4.5, 5, 1))
  on.exit(graphics::par(old))
  attempt <- seq_along(imp$stage)
  graphics::plot(
    attempt, imp$improvement,
    col = cols[colour], pch = ifelse(imp$accepted, 19, 4),
    xlab = "tree attempt", ylab = "held-out improvement (nats)", ...
  )
  # The key on a line of its own, so that it fits a narrow panel too.
  graphics::mtext("filled: kept; cross: rejected, ending its stage",
                  side = 1, line = 4.2, cex = 0.7, col = "grey30")
  graphics::title(main = paste0("Held-out improvement", tag), line = 3.2)
  graphics::abline(h = threshold, lty = 2, col = "grey50")
  starts <- vapply(stages, min, numeric(1)) - 0.5
  graphics::abline(v = starts[-1L], col = "grey80")
  ends <- vapply(stages, max, numeric(1)) + 0.5
  # Names of short stages alternate between two lines, so neighbours do
  # not run into each other.
  graphics::mtext(names(stages), side = 3, at = (starts + ends) / 2,
                  line = 0.3 + 0.9 * ((seq_along(stages) - 1L) %% 2L),
                  col = cols[seq_along(stages)], cex = 0.8, font = 2)
}

# One small panel per stage, each on its own scale so that the small gains
# of late stages can be read beside a large first one.
improvement_panels <- function(imp, stages, threshold, tag = "", ...) {
  n <- length(stages)
  nc <- ceiling(sqrt(n * 1.5))
  nr <- ceiling(n / nc)
  old <- graphics::par(mfrow = c(nr, nc), mar = c(2, 2.5, 1.6, 0.5),
                       oma = c(3, 3, 3.5, 0), mgp = c(1.5, 0.45, 0),
                       tcl = -0.25, cex.axis = 0.75)
  on.exit(graphics::par(old))
  for (s in seq_len(n)) {
    rows <- stages[[s]]
    y <- imp$improvement[rows]
    graphics::plot(
      seq_along(rows), y, ylim = range(y, threshold),
      col = ifelse(imp$accepted[rows], "steelblue4", "firebrick"),
      pch = ifelse(imp$accepted[rows], 19, 4), cex = 0.7,
      xlab = "", ylab = "", las = 1, ...
    )
    graphics::abline(h = threshold, lty = 2, col = "grey50")
    graphics::title(main = names(stages)[s], line = 0.4, cex.main = 0.95)
  }
  graphics::mtext(paste0("Held-out improvement by stage", tag), side = 3, outer = TRUE,
                  line = 1.8, font = 2, cex = 1.1)
  graphics::mtext(
    "filled: kept; red cross: rejected, ending its stage; each panel on its own scale",
    side = 3, outer = TRUE, line = 0.5, cex = 0.75, col = "grey30"
  )
  graphics::mtext("tree attempt in the stage", side = 1, outer = TRUE,
                  line = 1.5)
  graphics::mtext("held-out improvement (nats)", side = 2, outer = TRUE,
                  line = 1.5)
}

# Each variable's share of the total importance, sorted. When the shares
# span more than a factor of 20, the axis is logarithmic, so that a column
# with most of the importance does not flatten the rest into slivers; each
# share is also written out.
plot_importance <- function(x, ...) {
  imp <- x$variable_importance
  share <- if (sum(imp) > 0) imp / sum(imp) else imp
  share <- sort(share)
  d <- length(share)
  positive <- share[share > 0]
  logged <- length(positive) > 1L && max(positive) / min(positive) > 20
  xlim <- if (logged) {
    c(min(positive) / 2, max(positive) * 3)
  } else {
    c(0, max(share, 1e-12) * 1.25)
  }
  cex <- if (d > 25L) 0.6 else if (d > 12L) 0.75 else 0.9
  old <- graphics::par(mar = c(4.5, max(4, max(nchar(names(share))) * 0.6 * cex + 1),
                               3, 1))
  on.exit(graphics::par(old))
  y <- seq_len(d)
  graphics::plot(
    xlim, c(0.5, d + 0.5), type = "n", log = if (logged) "x" else "",
    yaxs = "i", yaxt = "n", xaxt = "n",
    xlab = paste0("share of the total importance",
                  if (logged) " (log scale)" else ""),
    ylab = "", main = "Variable importance", ...
  )
  ticks <- if (logged) graphics::axTicks(1) else pretty(xlim)
  ticks <- ticks[ticks <= 1]
  graphics::abline(v = ticks, col = "grey92")
  graphics::axis(1, at = ticks, labels = format_share(ticks))
  graphics::axis(2, at = y, labels = names(share), las = 1, tick = FALSE,
                 cex.axis = cex)
  # A zero share has no place on a log axis; it sits at the left edge, open.
  at <- ifelse(share > 0, share, xlim[1L])
  graphics::segments(xlim[1L], y, at, y, col = "grey60")
  graphics::points(at, y, pch = ifelse(share > 0, 19, 1), col = "steelblue4")
  graphics::text(at, y, format_share(share), pos = 4, cex = 0.75 * cex / 0.9,
                 col = "grey25", xpd = TRUE)
  list(share = rev(share))
}

format_share <- function(p) {
  paste0(signif(100 * p, 2), "%")
}

# Mutual information (nats) of two coordinates in [0, 1], binned into a
# k x k table of equal cells, with its mean under independence.
binned_mutual_information <- function(u, v, k) {
  bin <- function(w) pmin(pmax(ceiling(w * k), 1L), k)
  n <- length(u)
  joint <- matrix(tabulate(bin(u) + k * (bin(v) - 1L), k * k), k, k) / n
  expected <- outer(rowSums(joint), colSums(joint))
  seen <- joint > 0
  c(
    mi = sum(joint[seen] * log(joint[seen] / expected[seen])),
    # Under independence 2 n MI is about chi-squared with (k - 1)^2 degrees
    # of freedom, so MI itself averages (k - 1)^2 / (2 n).
    null = (k - 1)^2 / (2 * n)
  )
}

# The pair of residual coordinates with the largest binned mutual
# information.
most_dependent_pair <- function(res) {
  # Evenly spaced rows, at most 1e5, keep the pairwise tables cheap on
  # large data; the figure under independence uses the same count.
  res <- res[unique(round(seq(1, nrow(res), length.out = min(nrow(res), 1e5)))), ,
             drop = FALSE]
  n <- nrow(res)
  k <- max(2L, min(10L, floor(sqrt(n / 5))))
  d <- ncol(res)
  best <- NULL
  for (i in seq_len(d - 1L)) {
    for (j in (i + 1L):d) {
      mi <- binned_mutual_information(res[, i], res[, j], k)
      if (is.null(best) || mi[["mi"]] > best$mutual_information) {
        best <- list(
          pair = colnames(res)[c(i, j)], mutual_information = mi[["mi"]],
          under_independence = mi[["null"]]
        )
      }
    }
  }
  best$spearman <- stats::cor(res[, best$pair[1L]], res[, best$pair[2L]],
                              method = "spearman")
  best
}

plot_residuals <- function(x, ...) {
  res <- stats::residuals(x)
  # A blend keeps the residuals of its first component only.
  several <- is.list(res)
  if (several) res <- res[[1L]]
  # A whitened model's residuals are those of its rotated coordinates.
  coords <- x$coord_names
  colnames(res) <- coords
  # Whitened coordinates are continuous, so only variables on their own axes
  # can be marked discrete.
  labels <- stats::setNames(mapply(column_label, coords, plot_columns(x)), coords)
  n <- nrow(res)
  d <- ncol(res)
  old <- graphics::par(mfrow = c(1L, 2L), mar = c(4.5, 4.5, 4, 1))
  on.exit(graphics::par(old))

  # Left: sorted residuals minus uniform quantiles, with the 95% KS band.
  m <- min(n, 500L)
  p <- stats::ppoints(m)
  dev <- vapply(seq_len(d), function(j) {
    stats::quantile(res[, j], p, names = FALSE, type = 1) - p
  }, numeric(m))
  dev <- matrix(dev, m, d)
  # sqrt(n) times the largest gap of an empirical CDF from the uniform one
  # exceeds 1.358 with probability 5% (the asymptotic Kolmogorov quantile).
  band <- 1.358 / sqrt(n)
  cols <- if (d == 1L) "steelblue4" else grDevices::hcl.colors(d, "Dark 3")
  worst <- apply(abs(dev), 2L, max)
  # With several variables their names go in the right margin, where no
  # curve runs.
  shown <- order(worst, decreasing = TRUE)[seq_len(min(d, 8L))]
  key_title <- if (d > 8L) "largest departures" else NULL
  if (d > 1L) {
    graphics::par(mar = c(4.5, 4.5, 4,
                          3 + 0.36 * max(nchar(c(labels[shown], key_title)))))
  }
  graphics::plot(
    c(0, 1), range(c(-1.6, 1.6) * band, dev), type = "n",
    xlab = "uniform quantile", ylab = "residual - uniform quantile",
    main = paste0("Residual margins", if (several) " of component 1"), ...
  )
  graphics::polygon(c(0, 1, 1, 0), c(-band, -band, band, band),
                    col = "grey90", border = NA)
  graphics::abline(h = 0, col = "grey50")
  graphics::matlines(p, dev, lty = 1, lwd = 1.5, col = cols)
  graphics::mtext("grey: 95% band of a uniform sample", side = 3,
                  line = 0.3, cex = 0.75)
  if (d > 1L) {
    # Name the variables that stray furthest; with many, only the worst.
    graphics::legend(
      "topleft", inset = c(1.02, 0), xpd = TRUE, legend = labels[shown],
      col = cols[shown], lwd = 1.5, bty = "n", cex = 0.7,
      title = key_title
    )
    graphics::par(mar = c(4.5, 4.5, 4, 1))
  }

  # Right: the histogram (one variable) or the most dependent pair.
  if (d == 1L) {
    graphics::hist(
      res[, 1L], breaks = seq(0, 1, length.out = max(5L, min(21L, n %/% 40L)) + 1L),
      freq = FALSE, col = "grey90", border = "grey60",
      xlab = paste("residual of", labels[[1L]]), main = "Residual histogram"
    )
    graphics::abline(h = 1, col = "steelblue4", lwd = 2)
    return(list(pair = NULL))
  }
  best <- most_dependent_pair(res)
  keep <- unique(round(seq(1, n, length.out = min(n, 2000L))))
  graphics::plot(
    res[keep, best$pair[1L]], res[keep, best$pair[2L]],
    xlim = c(0, 1), ylim = c(0, 1), xaxs = "i", yaxs = "i",
    pch = 20, cex = 0.5, col = "#00000077",
    xlab = paste("residual of", labels[[best$pair[1L]]]),
    ylab = paste("residual of", labels[[best$pair[2L]]]),
    main = "Most dependent pair"
  )
  graphics::mtext(
    sprintf(
      "MI %.2g nats (%.2g if independent), Spearman %.2f",
      best$mutual_information, best$under_independence, best$spearman
    ),
    side = 3, line = 0.3, cex = 0.7
  )
  best
}
