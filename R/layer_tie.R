# A category drawn given the measurement that decides it.
#
# On a small table the trees stop long before they find that a logical or
# a factor is a threshold (or a few) of one measurement: low birth weight is
# a birth weight below 2,500 g. The table and the mixture carry a category's
# links to other categories and the measurements' links to it, but neither
# is drawn so that the category follows the measurement, and the rule then
# breaks in draws about as often as independence would break it. This layer
# maps such a category by its distribution given the bin of the measurement
# its rows fall in, the bins cut where the classes change (a classification
# tree on one variable). Cuts, how many, and the smoothing are chosen on
# held-out rows; the layer is kept only where the measurement nearly decides
# the category.
#
# The map is the discrete Rosenblatt step of the table part with the bin as
# its context: code k of the column owns [F(k - 1 | bin), F(k | bin)], a
# value at share s of its cell goes to lower + s * width, and the log width
# enters the density. The bin is read from the measurement in data units, so
# the part comes first among the layers (its inverse runs last, once the
# measurement is back in data units), and the measurement is never one of
# the categorical columns a part maps.
#
# A part is a plain list:
#   type      "tie";
#   columns   the position of the category in the data (one);
#   given     the position of the measurement;
#   n_levels  its number of codes;
#   first     the value whose cell is code 1 (0 for a logical, 1 else);
#   cuts      the increasing cut points of the measurement: bin b holds the
#             values in [cuts[b - 1], cuts[b]);
#   probs     p(code | bin), codes fastest, one context per bin.

# The parts of the categorical columns (factor, character, logical) that a
# numeric column nearly decides, fitted to the rows `x` (values spread in
# their cells). The measurement, the number of bins and the smoothing are
# chosen on at most `tie_max_rows` rows spread evenly over the table (a
# rule that nearly decides shows on so many, and the held-out folds cost
# time in proportion to the rows); the cuts and probabilities of a part
# kept are then fitted to all rows. No random numbers are drawn.
fit_tie_parts <- function(x, columns) {
  is_coded <- is_coded_column(columns)
  coded <- which(is_coded)
  given <- which(!is_coded)
  if (length(coded) == 0L || length(given) == 0L || nrow(x) < tie_min_rows) {
    return(list())
  }
  all_rows <- x
  if (nrow(x) > tie_max_rows) {
    x <- x[unique(round(seq(1, nrow(x), length.out = tie_max_rows))), , drop = FALSE]
  }
  parts <- list()
  for (j in coded) {
    first <- coded_first(columns[[j]])
    k <- coded_level_count(columns[[j]])
    codes <- floor(x[, j] - first + 0.5) + 1
    if (k < 2L || length(unique(codes)) < 2L) next
    best <- NULL
    for (m in given) {
      fit <- tie_scored(x[, m], codes, k)
      if (is.null(best) || fit$gain > best$gain) {
        best <- fit
        best$given <- m
      }
    }
    # A measurement that only leans on the category is left to the table,
    # the mixture and the trees, which keep its links to the other columns;
    # so is a category that another category decides as well (a copy, a
    # coarser coding), which only the table keeps in step with it.
    near <- best$gain >= tie_min_share * best$entropy
    if (near) {
      fold <- (rank(x[, best$given], ties.method = "first") - 1L) %% 5L + 1L
      for (o in setdiff(coded, j)) {
        other <- floor(x[, o] - coded_first(columns[[o]]) + 0.5) + 1
        if (tie_coded_gain(other, codes, k, fold) >= best$gain) near <- FALSE
      }
    }
    if (near && nrow(all_rows) > nrow(x)) {
      codes <- floor(all_rows[, j] - first + 0.5) + 1
      m <- all_rows[, best$given]
      cuts <- sort(tie_grow(m, codes, k)[seq_len(best$bins - 1L)])
      best$cuts <- cuts[!is.na(cuts)]
      best$probs <- tie_probs(m, codes, k, best$cuts, best$prior)
    }
    if (near) {
      parts[[length(parts) + 1L]] <- list(
        type = "tie", columns = as.integer(j), given = as.integer(best$given),
        n_levels = as.integer(k), first = first, cuts = best$cuts,
        probs = best$probs
      )
    }
  }
  parts
}

# Positions of the categorical columns some part decides.
tie_columns <- function(parts) {
  as.integer(unlist(lapply(parts, function(part) part$columns)))
}

# The cuts of `m` that best tell the codes apart, added one at a time where
# they raise the log-likelihood most (each bin keeping `tie_min_leaf`
# rows), up to `tie_max_bins` bins: the cuts in the order they were added,
# so that the first b - 1 of them make the best b bins found.
tie_grow <- function(m, codes, k) {
  o <- order(m)
  m <- m[o]
  codes <- codes[o]
  n <- length(m)
  cum <- rbind(0, vapply(seq_len(k), function(c) cumsum(codes == c), numeric(n)))
  xlogx <- function(v) ifelse(v > 0, v * log(v), 0)
  loglik <- function(counts) rowSums(xlogx(counts)) - xlogx(rowSums(counts))
  # The best cut of rows a..b: list(gain, at) (at: the last row on the left).
  best_cut <- function(a, b) {
    at <- seq.int(a + tie_min_leaf - 1L, length.out = max(0L, b - a - 2L * tie_min_leaf + 2L))
    at <- at[m[at] < m[at + 1L]]
    if (length(at) == 0L) {
      return(list(gain = -Inf, at = NA_integer_))
    }
    left <- cum[at + 1L, , drop = FALSE] - rep(cum[a, ], each = length(at))
    right <- rep(cum[b + 1L, ], each = length(at)) - cum[at + 1L, , drop = FALSE]
    whole <- loglik(matrix(cum[b + 1L, ] - cum[a, ], 1L))
    gain <- loglik(left) + loglik(right) - whole
    i <- which.max(gain)
    list(gain = gain[i], at = at[i])
  }
  segments <- list(c(1L, n))
  found <- list(best_cut(1L, n))
  cuts <- numeric()
  while (length(cuts) < tie_max_bins - 1L) {
    gains <- vapply(found, function(f) f$gain, 0)
    s <- which.max(gains)
    if (!(gains[s] > 1e-9)) break
    at <- found[[s]]$at
    cuts <- c(cuts, (m[at] + m[at + 1L]) / 2)
    seg <- segments[[s]]
    segments <- c(segments[-s], list(c(seg[1L], at), c(at + 1L, seg[2L])))
    found <- c(found[-s], list(best_cut(seg[1L], at), best_cut(at + 1L, seg[2L])))
  }
  cuts
}

# p(code | bin) for the bins of `cuts`, each bin's counts smoothed toward
# the margin with `prior` pseudo-rows.
tie_probs <- function(m, codes, k, cuts, prior) {
  tie_bin_probs(findInterval(m, sort(cuts)) + 1L, length(cuts) + 1L, codes, k, prior)
}

# p(code | bin) for rows in bins `bin` out of `bins`.
tie_bin_probs <- function(bin, bins, codes, k, prior) {
  counts <- matrix(tabulate((bin - 1L) * k + codes, k * bins), nrow = k)
  margin <- (tabulate(codes, k) + 1 / k) / (length(codes) + 1)
  p <- (counts + prior * margin) / rep(colSums(counts) + prior, each = k)
  as.vector(p)
}

# The cuts and smoothing of one measurement `m` for the codes, chosen on
# held-out rows: five folds, each row in the fold of its rank in `m` (no
# random numbers, and every fold spans the range of `m`). `gain` is the
# held-out log-likelihood over that of the margin, `entropy` minus the
# latter, both in nats summed over the rows.
tie_scored <- function(m, codes, k) {
  n <- length(m)
  grown <- tie_grow(m, codes, k)
  # The held-out gain stays below the gain on the rows themselves with all
  # the cuts, and the held-out entropy above theirs: a measurement that
  # falls short there needs no folds.
  counts <- matrix(tabulate(findInterval(m, sort(grown)) * k + codes,
                            k * (length(grown) + 1L)), nrow = k)
  xlogx <- function(v) sum(ifelse(v > 0, v * log(v), 0))
  entropy <- xlogx(n) - xlogx(rowSums(counts))
  if (xlogx(counts) - xlogx(colSums(counts)) + entropy < tie_min_share * entropy) {
    return(list(gain = -Inf, entropy = entropy))
  }
  fold <- (rank(m, ties.method = "first") - 1L) %% 5L + 1L
  priors <- tie_priors
  score <- matrix(0, tie_max_bins, length(priors))
  for (f in 1:5) {
    train <- fold != f
    seen <- sort(m[train])
    cuts <- tie_grow(m[train], codes[train], k)
    for (b in seq_len(tie_max_bins)) {
      use <- sort(cuts[seq_len(min(b - 1L, length(cuts)))])
      bin <- findInterval(m[!train], use) + 1L
      # Where between the training rows on either side of a cut the class
      # changes the training rows cannot say: a held-out row in that gap is
      # scored by both bins alike, or an exact rule would lose to a loose
      # one on the few rows that fall there.
      at <- findInterval(use, seen)
      gap <- m[!train] > rep(seen[at], each = sum(!train)) &
        m[!train] < rep(seen[at + 1L], each = sum(!train))
      gap <- matrix(gap, ncol = length(use))
      for (i in seq_along(priors)) {
        p <- tie_probs(m[train], codes[train], k, use, priors[i])
        own <- p[(bin - 1L) * k + codes[!train]]
        for (c in seq_along(use)) {
          g <- gap[, c]
          own[g] <- (p[(c - 1L) * k + codes[!train][g]] + p[c * k + codes[!train][g]]) / 2
        }
        score[b, i] <- score[b, i] + sum(log(own))
      }
    }
  }
  alone <- max(score[1L, ])
  best <- arrayInd(which.max(score), dim(score))
  cuts <- sort(grown[seq_len(best[1L] - 1L)])
  cuts <- cuts[!is.na(cuts)]
  list(cuts = cuts, probs = tie_probs(m, codes, k, cuts, priors[best[2L]]),
       bins = best[1L], prior = priors[best[2L]],
       gain = score[best] - alone, entropy = -alone)
}

# The held-out gain, as in tie_scored(), of the codes given the codes
# `other` of another category, on the folds `fold`.
tie_coded_gain <- function(other, codes, k, fold) {
  bins <- max(other)
  score <- matrix(0, 2L, length(tie_priors))
  for (f in 1:5) {
    train <- fold != f
    for (i in seq_along(tie_priors)) {
      given <- tie_bin_probs(other[train], bins, codes[train], k, tie_priors[i])
      alone <- tie_bin_probs(rep(1L, sum(train)), 1L, codes[train], k, tie_priors[i])
      score[, i] <- score[, i] + c(
        sum(log(given[(other[!train] - 1L) * k + codes[!train]])),
        sum(log(alone[codes[!train]]))
      )
    }
  }
  max(score[1L, ]) - max(score[2L, ])
}

# Each row's interval: lower end and width, from its code and bin.
tie_intervals <- function(code, m, part) {
  k <- part$n_levels
  ends <- table_lowers(part$probs, k)
  at <- (findInterval(m, part$cuts)) * k + code
  list(lower = ends$lower[at], width = ends$width[at])
}

tie_forward <- function(x, part) {
  j <- part$columns
  v <- x[, j]
  code <- floor(v - part$first + 0.5) + 1
  inside <- !is.na(code) & code >= 1 & code <= part$n_levels &
    !is.na(x[, part$given])
  t <- rep(NaN, nrow(x))
  log_det <- rep(-Inf, nrow(x))
  if (any(inside)) {
    ends <- tie_intervals(code[inside], x[inside, part$given], part)
    share <- v[inside] - (part$first + code[inside] - 1.5)
    t[inside] <- ends$lower + share * ends$width
    log_det[inside] <- log(ends$width)
  }
  x[, j] <- t
  list(z = x, log_det = log_det)
}

tie_inverse <- function(z, part) {
  j <- part$columns
  k <- part$n_levels
  t <- pmin(pmax(z[, j], 0), 1)
  ends <- table_lowers(part$probs, k)
  base <- findInterval(z[, part$given], part$cuts) * k
  # The last code whose interval starts at or below t and is not empty.
  code <- rep(1, length(t))
  for (r in seq_len(k)[-1L]) {
    move <- t >= ends$lower[base + r] & ends$width[base + r] > 0
    code[move] <- r
  }
  width <- ends$width[base + code]
  share <- pmin(pmax((t - ends$lower[base + code]) / width, 0), 1)
  z[, j] <- part$first + code - 1.5 + share
  z
}

tie_validate <- function(part, ctx) {
  j <- part$columns
  m <- part$given
  is_position <- function(v) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v %in% seq_len(ctx$n_vars)
  }
  if (!is_position(j) || !ctx$coded[j]) {
    return("`columns` must be the position of one factor, character or logical column")
  }
  if (!is_position(m) || ctx$coded[m]) {
    return("`given` must be the position of one numeric column")
  }
  if (!identical(as.integer(part$n_levels), ctx$n_levels[j]) ||
    !identical(as.double(part$first), as.double(ctx$first[j]))) {
    return("its level count or `first` value does not match its column")
  }
  cuts <- part$cuts
  if (!is.double(cuts) || !all(is.finite(cuts)) || is.unsorted(cuts, strictly = TRUE)) {
    return("`cuts` must be increasing finite numbers")
  }
  p <- part$probs
  k <- ctx$n_levels[j]
  if (!is.double(p) || length(p) != k * (length(cuts) + 1L) || !all(is.finite(p)) ||
    any(p < 0) || any(abs(colSums(matrix(p, nrow = k)) - 1) > 1e-8)) {
    return("`probs` must be a probability vector of its levels in each bin")
  }
  NULL
}

# The category, the measurement that decides it and where it is cut, in
# words: "low given bwt in 2 bins (cut at 2500)". Columns without names (a
# matrix fitted without column names) go by their position.
tie_phrase <- function(part, var_names, given = "given") {
  name <- function(j) {
    if (length(var_names) >= j && !is.na(var_names[j]) && nzchar(var_names[j])) {
      var_names[j]
    } else {
      paste0("column ", j)
    }
  }
  bins <- length(part$cuts) + 1L
  paste0(
    name(part$columns), " ", given, " ", name(part$given), " in ", bins, " bin",
    if (bins != 1L) "s",
    if (bins > 1L) paste0(" (cut at ", paste(format(part$cuts, digits = 4L, trim = TRUE),
                                             collapse = ", "), ")")
  )
}

# The category given values of its measurement (`given`, one per row, in
# data units): list(columns, n_levels, probs (rows x levels, each row the
# category's distribution in the bin of the row's value; NA where the value
# is missing)), as table_condition() gives a table's columns.
tie_condition <- function(part, given) {
  k <- part$n_levels
  given <- as.vector(given)
  probs <- matrix(NA_real_, length(given), k)
  ok <- !is.na(given)
  if (any(ok)) {
    at <- findInterval(given[ok], part$cuts) * k
    probs[ok, ] <- part$probs[at + rep(seq_len(k), each = sum(ok))]
  }
  list(columns = part$columns, n_levels = k, probs = probs)
}

# tie_phrase() of each tie part among `parts`, for summary().
tie_phrases <- function(parts, var_names) {
  ties <- Filter(function(part) identical(part$type, "tie"), parts)
  vapply(ties, tie_phrase, character(1), var_names = var_names)
}

layer_tie <- list(
  base_choice = FALSE,
  # Fitted once to all rows (fit_tie_parts()), and passed as the context.
  fit = function(x, columns, context) context$part,
  forward = tie_forward,
  inverse = tie_inverse,
  coord_names = function(var_names, part) var_names,
  unit_columns = function(part) part$columns,
  importance = function(importance, part) importance,
  validate = tie_validate,
  describe = function(part, var_names) {
    tie_phrase(part, var_names, "drawn given")
  },
  # The category given its measurement is the part itself; the category
  # alone needs the measurement's distribution, which the part does not
  # hold.
  margins = "given a measurement",
  marginal = function(part, keep) NULL,
  condition = function(part, given) tie_condition(part, given)
)
