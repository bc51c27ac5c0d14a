# The diagnostic views: held-out improvement of the tree attempts, variable
# importance and the residual check.

plot_improvement <- function(x, ...) {
  # Several fits improve alike; the first one stands for them.
  imp <- model_members(x)[[1L]]$improvement
  if (is.null(imp) || nrow(imp) == 0L) {
    graphics::plot.new()
    graphics::title(main = "Held-out improvement")
    graphics::text(0.5, 0.5, "No held-out records (train_fraction = 1 or no attempts).")
    return(NULL)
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
  NULL
}

plot_importance <- function(x, ...) {
  imp <- sort(x$variable_importance)
  old <- graphics::par(mar = c(4, max(4, max(nchar(names(imp))) * 0.6), 3, 1))
  on.exit(graphics::par(old))
  # The axis must reach past the longest bar, or its length cannot be read.
  graphics::barplot(
    imp, horiz = TRUE, las = 1, col = "steelblue",
    xlim = c(0, 1.08 * max(imp, 0)),
    xlab = "importance", main = "Variable importance", ...
  )
  NULL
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
  # A whitened model's residuals are those of its rotated coordinates.
  coords <- if (is.null(x$coord_names)) x$var_names else x$coord_names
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
  band <- 1.358 / sqrt(n)
  cols <- if (d == 1L) "steelblue4" else grDevices::hcl.colors(d, "Dark 3")
  worst <- apply(abs(dev), 2L, max)
  graphics::plot(
    c(0, 1), range(c(-1.6, 1.6) * band, dev), type = "n",
    xlab = "uniform quantile", ylab = "residual - uniform quantile",
    main = "Residual margins", ...
  )
  graphics::polygon(c(0, 1, 1, 0), c(-band, -band, band, band),
                    col = "grey90", border = NA)
  graphics::abline(h = 0, col = "grey50")
  graphics::matlines(p, dev, lty = 1, lwd = 1.5, col = cols)
  graphics::mtext("grey: 95% band of a uniform sample", side = 3,
                  line = 0.3, cex = 0.75)
  if (d > 1L) {
    # Name the variables that stray furthest; with many, only the worst.
    shown <- order(worst, decreasing = TRUE)[seq_len(min(d, 8L))]
    graphics::legend(
      "bottomright", legend = labels[shown], col = cols[shown],
      lwd = 1.5, bty = "n", cex = 0.7,
      title = if (d > 8L) "largest departures" else NULL
    )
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
