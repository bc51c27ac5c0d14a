# The diagnostic views: held-out improvement of the tree attempts, variable
# importance and the residual check.

# Beyond this many stages, each stage gets a panel of its own.
max_stages_in_one_panel <- 6L

# The diagnostic views draw at most this many coordinates (stages of the
# improvement view, curves of the residual margins) and name the rest
# beneath: at 30 columns, 30 curves or panels are unreadable.
max_coords_shown <- 8L

# Labels of a component's coordinates in terms of the variables, named by
# the coordinates, with `note`, a line that says how to read them, or NULL.
# Each layer that renames its coordinates labels them (its `label` entry);
# the others keep the variables' names.
coordinate_labels <- function(component, var_names) {
  labels <- var_names
  notes <- character()
  for (part in component$base) {
    label <- layer_types[[part$type]]$label
    if (!is.null(label)) {
      named <- label(part, var_names)
      labels[part$columns] <- named$labels
      notes <- c(notes, named$note)
    }
  }
  names(labels) <- component$coord_names
  list(labels = labels, note = if (length(notes)) paste(notes, collapse = "; "))
}

# "a, b, c", or "a, b, ..., z" for more than four names, in their order.
label_list <- function(names) {
  n <- length(names)
  if (n > 4L) names <- c(names[1:2], "...", names[n])
  paste(names, collapse = ", ")
}

# "+ 22 more: a, b, ..." naming as many of `names` as fit in `width` inches
# at `cex`; NULL when there are none.
more_caption <- function(names, width, cex) {
  if (length(names) == 0L) {
    return(NULL)
  }
  head <- paste0("+ ", length(names), " more: ")
  for (n in rev(seq_along(names))) {
    text <- paste0(head, paste(names[seq_len(n)], collapse = ", "),
                   if (n < length(names)) ", ..." else "")
    if (text_width(text, cex) <= width) {
      return(text)
    }
  }
  paste0(head, "...")
}

# The text size, at most `cex`, at which `text` fits in `width` inches.
# Sizes are absolute, as mtext() takes them; strwidth() scales by the
# device's text size, which a page of several panels shrinks.
fit_cex <- function(text, width, cex, font = 1) {
  min(cex, cex * width / text_width(text, cex, font))
}

text_width <- function(text, cex, font = 1) {
  graphics::strwidth(text, "inches", cex = cex / graphics::par("cex"), font = font)
}

# A component's importance per coordinate, the mean over its fits.
coordinate_importance <- function(component) {
  imp <- vapply(component$members, function(m) m$variable_importance,
                numeric(length(component$coord_names)))
  rowMeans(matrix(imp, nrow = length(component$coord_names)))
}

# The stages of an improvement table that have attempts, in the order they
# ran, with the rows of each.
improvement_stages <- function(imp, stage_names) {
  stages <- unique(imp$stage)
  rows <- lapply(stages, function(s) which(imp$stage == s))
  names(rows) <- stage_names[stages + 1L]
  rows
}

# One view per component, each titled with its weight and base when there
# are several. Returns the stages drawn and `more`, the coordinates whose
# stages are left out (for several components, a list of each per
# component).
plot_improvement <- function(x, ...) {
  components <- model_components(x)
  threshold <- x$tuning$improvement_threshold
  if (length(components) == 1L) {
    return(improvement_view(components[[1L]], x$var_names, threshold, "", ...))
  }
  views <- lapply(seq_along(components), function(i) {
    k <- components[[i]]
    tag <- sprintf(", component %d (weight %s, base %s)", i,
                   format(k$weight, digits = 3), base_label(k$base))
    improvement_view(k, x$var_names, threshold, tag, ...)
  })
  list(stages = lapply(views, `[[`, "stages"),
       more = lapply(views, `[[`, "more"))
}

# The improvement view of one component, `tag` added to its title. Its
# stages are named by the labels of their coordinates; with more than
# `max_coords_shown` marginal stages, those of the most important
# coordinates are drawn, in the order they ran, and the joint stage.
improvement_view <- function(component, var_names, threshold, tag, ...) {
  # Several fits improve alike; the first one stands for them.
  imp <- component$members[[1L]]$improvement
  if (is.null(imp) || length(imp$stage) == 0L) {
    graphics::plot.new()
    graphics::title(main = paste0("Held-out improvement", tag))
    graphics::text(0.5, 0.5, "No held-out records (train_fraction = 1 or no attempts).")
    return(list(stages = character(), more = character()))
  }
  named <- coordinate_labels(component, var_names)
  d <- length(component$coord_names)
  stages <- improvement_stages(imp, c(named$labels, "joint"))
  marginal <- unique(imp$stage)
  marginal <- marginal[marginal < d]
  more <- character()
  if (length(marginal) > max_coords_shown) {
    importance <- coordinate_importance(component)[marginal + 1L]
    top <- marginal[order(importance, decreasing = TRUE)][seq_len(max_coords_shown)]
    dropped <- setdiff(marginal, top)
    # Named most important first, as they were chosen.
    more <- named$labels[dropped[order(importance[match(dropped, marginal)],
                                       decreasing = TRUE)] + 1L]
    stages <- stages[!names(stages) %in% more]
  }
  if (length(stages) > max_stages_in_one_panel) {
    improvement_panels(imp, stages, threshold, tag, more, named$note, ...)
  } else {
    improvement_one_panel(imp, stages, threshold, tag, named$note, ...)
  }
  list(stages = names(stages), more = unname(more))
}

# Every attempt in order, coloured by stage; each stage is named above its
# stretch of attempts, outside the plotting region, so no name hides a point.
improvement_one_panel <- function(imp, stages, threshold, tag = "",
                                  note = NULL, ...) {
  cols <- grDevices::hcl.colors(max(2L, length(stages)), "Dark 3")
  colour <- integer(length(imp$stage))
  for (s in seq_along(stages)) colour[stages[[s]]] <- s
  old <- graphics::par(mar = c(5.5 + length(note), 4.5, 5, 1))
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
  if (!is.null(note)) {
    graphics::mtext(note, side = 1, line = 5.1, cex = 0.7, col = "grey30")
  }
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
improvement_panels <- function(imp, stages, threshold, tag = "",
                               more = character(), note = NULL, ...) {
  n <- length(stages)
  nc <- ceiling(sqrt(n * 1.5))
  nr <- ceiling(n / nc)
  below <- 3 + (length(more) > 0L) + !is.null(note)
  old <- graphics::par(mfrow = c(nr, nc), mar = c(2, 3.5, 1.6, 0.5),
                       oma = c(below, 2.5, 3.5, 0), mgp = c(1.5, 0.45, 0),
                       tcl = -0.25, cex.axis = 0.75)
  on.exit(graphics::par(old))
  for (s in seq_len(n)) {
    rows <- stages[[s]]
    y <- imp$improvement[rows]
    ylim <- range(y, threshold)
    graphics::plot(
      seq_along(rows), y, ylim = ylim,
      col = ifelse(imp$accepted[rows], "steelblue4", "firebrick"),
      pch = ifelse(imp$accepted[rows], 19, 4), cex = 0.7,
      xlab = "", ylab = "", yaxt = "n", ...
    )
    # Few ticks, written plainly: six digits of 0.0001 in steps are
    # readable where -2e-04 is not.
    at <- pretty(ylim, n = 3L)
    at <- at[at >= graphics::par("usr")[3L] & at <= graphics::par("usr")[4L]]
    graphics::axis(2, at = at, labels = tick_labels(at), las = 1)
    graphics::abline(h = threshold, lty = 2, col = "grey50")
    graphics::title(main = names(stages)[s], line = 0.4, cex.main = 0.95)
  }
  main <- paste0("Held-out improvement by stage", tag)
  # A long title (a blend's component) shrinks to the page's width.
  graphics::mtext(main, side = 3, outer = TRUE, line = 1.8, font = 2,
                  cex = fit_cex(main, 0.95 * graphics::par("din")[1L], 1.1, 2))
  graphics::mtext(
    "filled: kept; red cross: rejected, ending its stage; each panel on its own scale",
    side = 3, outer = TRUE, line = 0.5, cex = 0.75, col = "grey30"
  )
  graphics::mtext("tree attempt in the stage", side = 1, outer = TRUE,
                  line = 1.1, cex = 0.9)
  line <- 2.3
  if (length(more) > 0L) {
    graphics::mtext(
      more_caption(more, 0.95 * graphics::par("din")[1L], 0.7),
      side = 1, outer = TRUE, line = line, cex = 0.7, col = "grey30"
    )
    line <- line + 1
  }
  if (!is.null(note)) {
    graphics::mtext(note, side = 1, outer = TRUE, line = line, cex = 0.7,
                    col = "grey30")
  }
  graphics::mtext("held-out improvement (nats)", side = 2, outer = TRUE,
                  line = 1, cex = 0.9)
}

# Each variable's share of the total importance, sorted. When the shares
# span more than a factor of 20, the axis is logarithmic, so that a column
# with most of the importance does not flatten the rest into slivers; each
# share is also written out. With many variables only the most important
# (importance_top, fewer when the device is too short for them) get a row
# each: one more row gives the range of the others' shares and their total,
# and their names follow beneath, most important first, as many as fit on
# a few lines.
plot_importance <- function(x, ...) {
  imp <- x$variable_importance
  share <- if (sum(imp) > 0) imp / sum(imp) else imp
  share <- sort(share, decreasing = TRUE)
  d <- length(share)
  # Rows of text at the size below that the device has room for, beside
  # the margins and the lines of names.
  csi <- graphics::par("csi")
  room <- graphics::par("din")[2L] - (7.5 + 0.9 * importance_caption_lines) * csi
  fit_rows <- max(6L, floor(room / (0.8 * csi)))
  top <- if (d <= min(importance_top + importance_slack, fit_rows)) {
    d
  } else {
    min(importance_top, fit_rows - 1L)
  }
  shown <- rev(share[seq_len(top)])
  rest <- share[-seq_len(top)]
  rows <- length(shown) + (length(rest) > 0L)
  positive <- share[share > 0]
  logged <- length(positive) > 1L && max(positive) / min(positive) > 20
  xlim <- if (logged) {
    c(min(positive) / 2, max(positive) * 3)
  } else {
    c(0, max(share, 1e-12) * 1.25)
  }
  cex <- if (rows > 25L) 0.6 else if (rows > 12L) 0.75 else 0.9
  labels <- names(shown)
  if (length(rest) > 0L) labels <- c(paste(length(rest), "others"), labels)
  caption_lines <- if (length(rest) > 0L) importance_caption_lines else 0L
  old <- graphics::par(mar = c(4.5 + caption_lines * 0.9,
                               max(4, max(nchar(labels)) * 0.6 * cex + 1), 3, 1))
  on.exit(graphics::par(old))
  graphics::plot(
    xlim, c(0.5, rows + 0.5), type = "n", log = if (logged) "x" else "",
    yaxs = "i", yaxt = "n", xaxt = "n",
    xlab = paste0("share of the total importance",
                  if (logged) " (log scale)" else ""),
    ylab = "", main = "Variable importance", ...
  )
  ticks <- if (logged) graphics::axTicks(1) else pretty(xlim)
  ticks <- ticks[ticks <= 1]
  graphics::abline(v = ticks, col = "grey92")
  graphics::axis(1, at = ticks, labels = format_share(ticks))
  y <- seq_len(rows)
  graphics::axis(2, at = y, labels = labels, las = 1, tick = FALSE,
                 cex.axis = cex)
  # A zero share has no place on a log axis; it sits at the left edge, open.
  place <- function(p) ifelse(p > 0, p, xlim[1L])
  own <- y[seq_along(shown) + (length(rest) > 0L)]
  at <- place(shown)
  graphics::segments(xlim[1L], own, at, own, col = "grey60")
  graphics::points(at, own, pch = ifelse(shown > 0, 19, 1), col = "steelblue4")
  graphics::text(at, own, format_share(shown), pos = 4, cex = 0.75 * cex / 0.9,
                 col = "grey25", xpd = TRUE)
  if (length(rest) > 0L) {
    # The others as the span of their shares, with a tick at each.
    span <- place(range(rest))
    graphics::segments(span[1L], 1, span[2L], 1, col = "grey55", lwd = 5,
                       lend = 1)
    graphics::points(place(rest), rep(1, length(rest)), pch = "|",
                     col = "grey30", cex = 0.6)
    graphics::text(span[2L], 1, paste0(
      format_share(min(rest)), " to ", format_share(max(rest)), " each, ",
      format_share(sum(rest)), " in all"
    ), pos = 4, cex = 0.75 * cex / 0.9, col = "grey25", xpd = TRUE)
    width <- 0.95 * graphics::par("din")[1L]
    lines <- wrap_names(
      "Others, most important first:", names(rest), width, 0.7,
      importance_caption_lines
    )
    for (i in seq_along(lines)) {
      graphics::mtext(lines[i], side = 1, line = 3.4 + 0.9 * i, cex = 0.7,
                      col = "grey30", adj = 0, at = graphics::grconvertX(
                        0.025, "ndc", "user"
                      ))
    }
  }
  list(share = share, shown = rev(names(shown)), more = names(rest))
}

# `names` after `head`, wrapped into at most `lines` lines of `width`
# inches at text size `cex`; when they do not all fit, the last line ends
# with how many are left out.
wrap_names <- function(head, names, width, cex, lines) {
  out <- character()
  line <- head
  for (i in seq_along(names)) {
    item <- paste0(names[i], if (i < length(names)) ",")
    candidate <- if (identical(line, "")) item else paste(line, item)
    if (text_width(candidate, cex) <= width || identical(line, "")) {
      line <- candidate
      next
    }
    if (length(out) == lines - 1L) {
      # The last line: keep room to count the names left out.
      left <- length(names) - i + 1L
      tail <- paste0("... and ", left, " more")
      words <- strsplit(line, " ", fixed = TRUE)[[1L]]
      while (length(words) > 1L &&
             text_width(paste(c(words, tail), collapse = " "), cex) > width) {
        left <- left + 1L
        words <- words[-length(words)]
        tail <- paste0("... and ", left, " more")
      }
      return(c(out, paste(c(words, tail), collapse = " ")))
    }
    out <- c(out, line)
    line <- item
  }
  c(out, line)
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
  # The view shows the first component of a blend.
  several <- is.list(res)
  if (several) res <- res[[1L]]
  first <- model_components(x)[[1L]]
  coords <- first$coord_names
  colnames(res) <- coords
  named <- coordinate_labels(first, x$var_names)
  labels <- named$labels
  # Discrete columns are marked on the coordinates that are their own
  # variables; mixture and principal coordinates are continuous.
  own <- coords == x$var_names
  cols <- plot_columns(x)
  labels[own] <- vapply(which(own), function(j) {
    column_label(x$var_names[j], cols[[j]])
  }, character(1))
  n <- nrow(res)
  d <- ncol(res)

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
  worst <- apply(abs(dev), 2L, max)
  # The coordinates that stray furthest are drawn in colour and named; the
  # rest are thin grey curves behind them, named beneath the view. Picked
  # by departure rather than importance: a poorly fitted margin is what the
  # view is for, however little it matters to the fit.
  shown <- order(worst, decreasing = TRUE)[seq_len(min(d, max_coords_shown))]
  rest <- setdiff(order(worst, decreasing = TRUE), shown)
  cols <- if (d == 1L) "steelblue4" else grDevices::hcl.colors(length(shown), "Dark 3")
  captions <- c(if (length(rest) > 0L) "more", if (!is.null(named$note)) "note")
  old <- graphics::par(mfrow = c(1L, 2L), mar = c(4.5, 4.5, 4, 1),
                       oma = c(length(captions) * 1.1, 0, 0, 0))
  on.exit(graphics::par(old))
  key_title <- if (length(rest) > 0L) "largest departures" else NULL
  if (d > 1L) {
    # The key in the right margin, where no curve runs, as wide as its
    # longest entry; the panel is given the width it takes.
    key <- max(text_width(c(labels[shown], key_title), 0.7))
    half <- graphics::par("din")[1L] / 2
    graphics::layout(matrix(1:2, 1L), widths = c(1 + min(0.6, key / half), 1))
    graphics::par(mar = c(4.5, 4.5, 4, 1.5 + key / graphics::par("csi") +
                            3 * 0.7))
  }
  graphics::plot(
    c(0, 1), range(c(-1.6, 1.6) * band, dev), type = "n",
    xlab = "uniform quantile", ylab = "residual - uniform quantile", ...
  )
  # Titles start at the panel's left edge and run over the key's margin,
  # which is empty above the key.
  main <- paste0("Residual margins", if (several) " of component 1")
  room <- graphics::par("fin")[1L] - graphics::par("mai")[2L] - 0.1
  graphics::title(main = main, adj = 0, cex.main = fit_cex(
    main, room, graphics::par("cex.main") * graphics::par("cex"), 2
  ) / graphics::par("cex"))
  graphics::polygon(c(0, 1, 1, 0), c(-band, -band, band, band),
                    col = "grey90", border = NA)
  graphics::abline(h = 0, col = "grey50")
  if (length(rest) > 0L) {
    graphics::matlines(p, dev[, rest], lty = 1, lwd = 0.8, col = "grey65")
  }
  graphics::matlines(p, dev[, shown], lty = 1, lwd = 1.5, col = cols)
  graphics::mtext(
    paste0("grey band: 95% of a uniform sample",
           if (length(rest) > 0L) "; grey curves: the rest"),
    side = 3, line = 0.3, cex = 0.75, adj = 0
  )
  if (d > 1L) {
    graphics::legend(
      "topleft", inset = c(1.02, 0), xpd = TRUE, legend = labels[shown],
      col = cols, lwd = 1.5, bty = "n", cex = 0.7, title = key_title
    )
    graphics::par(mar = c(4.5, 4.5, 4, 1))
  }
  line <- 0
  if (length(rest) > 0L) {
    graphics::mtext(more_caption(labels[rest], 0.95 * graphics::par("din")[1L], 0.75),
                    side = 1, outer = TRUE, line = line, cex = 0.75,
                    col = "grey30")
    line <- line + 1.1
  }
  if (!is.null(named$note)) {
    graphics::mtext(named$note, side = 1, outer = TRUE, line = line,
                    cex = 0.75, col = "grey30")
  }
  drawn <- list(labels = labels, shown = unname(labels[shown]),
                more = unname(labels[rest]))

  # Right: the histogram (one variable) or the most dependent pair.
  if (d == 1L) {
    graphics::hist(
      res[, 1L], breaks = seq(0, 1, length.out = max(5L, min(21L, n %/% 40L)) + 1L),
      freq = FALSE, col = "grey90", border = "grey60",
      xlab = paste("residual of", labels[[1L]]), main = "Residual histogram"
    )
    graphics::abline(h = 1, col = "steelblue4", lwd = 2)
    return(c(list(pair = NULL), drawn))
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
  subtitle <- sprintf(
    "MI %.2g nats (%.2g if independent), Spearman %.2f",
    best$mutual_information, best$under_independence, best$spearman
  )
  # Shrunk to the panel's width, which the key beside it narrows.
  graphics::mtext(subtitle, side = 3, line = 0.3,
                  cex = max(0.55, fit_cex(subtitle, graphics::par("pin")[1L], 0.7)))
  c(best, drawn)
}
