# The table base of the categorical columns.
#
# Factor, character and logical columns are modelled first by their joint
# distribution, and the trees then only correct it. The joint is estimated
# from the counts of the observed combinations of codes (1..K per column),
# smoothed toward the product of the margins so that a combination the data
# never showed keeps some mass; how much is chosen on held-out rows (see
# table_discounted()). When the
# table would have more cells than there are rows, the counts are too thin
# for that, and the joint is built instead as a chain of conditionals: each
# column given a few of the columns just before it, smoothed toward its own
# margin.
#
# The map to the unit coordinates the trees see is the discrete Rosenblatt
# transform, column by column: code k of column j owns the interval
# [F(k - 1 | earlier), F(k | earlier)] of the conditional distribution given
# the codes of the columns before it, so its width is p(k | earlier) and the
# widths of a row multiply to its joint mass. Training rows are spread
# uniformly inside their intervals; a unit coordinate is read back as the
# code whose interval holds it.
#
# A part is a plain list:
#   type      "table";
#   form      "joint" or "chain";
#   columns   positions of its columns in the data, in map order;
#   n_levels  the number of codes of each of them;
#   first     the value of each column in the data whose cell is code 1
#             (1 for factor and character level codes, 0 for logicals);
#             code k is the cell [first + k - 1.5, first + k - 0.5];
#   joint:  discount  the smoothing: the share of a row each observed
#                     combination gives up to the product of the margins
#                     (see table_discounted());
#           probs   the smoothed joint probabilities, the array of dims
#                   n_levels as a plain vector (first column fastest);
#   chain:  conditionals, one list per column with
#             parents  positions (among the part's columns, all earlier)
#                      of the columns it is conditioned on;
#             discount the smoothing of each context toward the margin
#                      (0 when it has no parents: it is its margin);
#             probs    p(k | context) as a plain vector, k fastest, the
#                      context numbered over the parents' codes with the
#                      first parent fastest.
# Codes given to the functions below are an integer (or whole double) matrix
# with one column per entry of `columns`, in that order.

# Fit the table part of the columns at positions `columns` from their codes.
# The smoothing is chosen by leaving each row out of the counts in turn and
# scoring it with the others: no random numbers are drawn, and every row
# both counts and scores. `max_cells` is the largest joint table used before
# switching to the chain.
fit_table_part <- function(codes, columns, n_levels,
                           max_cells = min(nrow(codes), table_max_cells),
                           first = rep(1, length(n_levels))) {
  fit_table_scored(codes, columns, n_levels, max_cells, first)$part
}

# fit_table_part() and `gain`: the log-likelihood of every row, left out in
# turn, under the part less that under the product of the margins alone, in
# nats summed over the rows.
fit_table_scored <- function(codes, columns, n_levels,
                             max_cells = min(nrow(codes), table_max_cells),
                             first = rep(1, length(n_levels))) {
  n_levels <- as.integer(n_levels)
  if (length(n_levels) == 0L || anyNA(n_levels) || any(n_levels < 1L)) {
    table_error(
      "velmora_error_argument",
      "`n_levels` must hold one positive count of levels per column."
    )
  }
  if (length(columns) != length(n_levels)) {
    table_error(
      "velmora_error_argument",
      "`columns` must have one position per entry of `n_levels` (",
      length(n_levels), "), not ", length(columns), "."
    )
  }
  codes <- table_codes(codes, n_levels, as.integer(columns))
  part <- list(
    type = "table", form = NA_character_,
    columns = as.integer(columns), n_levels = n_levels,
    first = as.double(first)
  )
  if (prod(as.double(n_levels)) <= max_cells) {
    fit <- fit_table_joint(codes, n_levels)
    part$form <- "joint"
    part$discount <- fit$discount
    part$probs <- fit$probs
    gain <- fit$gain
  } else {
    part$form <- "chain"
    conds <- lapply(seq_along(n_levels), function(j) {
      fit_table_conditional(codes, n_levels, j, max_cells)
    })
    gain <- sum(vapply(conds, function(cond) cond$gain, 0))
    part$conditionals <- lapply(conds, function(cond) cond[names(cond) != "gain"])
  }
  list(part = part, gain = gain)
}

# Position of each row's cell in an array of dims `dims` (first fastest).
table_cell_index <- function(codes, dims) {
  index <- rep(1, nrow(codes))
  stride <- 1
  for (j in seq_along(dims)) {
    index <- index + (codes[, j] - 1) * stride
    stride <- stride * dims[j]
  }
  index
}

# The margin of column j smoothed with the pseudo-rows; with `drop_one`, as
# seen by a row of each level when that row is left out.
table_margin <- function(counts, n, drop_one = FALSE) {
  k <- length(counts)
  b <- table_margin_prior
  if (drop_one) {
    (counts - 1 + b / k) / (n - 1 + b)
  } else {
    (counts + b / k) / (n + b)
  }
}

# Smoothing by absolute discounting: every observed cell gives up the same
# `discount` (between table_min_discount and one row) and the mass so freed
# is spread over all cells in proportion to `toward`:
#   p = max(count - discount, 0) / n + discount * occupied / n * toward.
# Unlike mixing a fixed share of `toward` into every cell, this leaves large
# counts nearly as they are, which is what the data support, while rare and
# unseen combinations share the freed mass. With no rows it is `toward`.
table_discounted <- function(counts, toward, discount) {
  n <- sum(counts)
  if (n == 0) {
    return(toward)
  }
  pmax(counts - discount, 0) / n + discount * sum(counts > 0) / n * toward
}

# The discount that maximises sum(times * log(p)) of the scored rows, where
# a scored cell's probability is
#   max(count - d, 0) / n + d * occupied / n * toward
# with `count`, `n`, `occupied` and `toward` as they are for that cell (the
# counts without the scored row itself when leaving one out). Every term is
# linear in d, so the score is concave on each piece and optimize() finds
# the maximum; the ends are tried too, as optimize() never evaluates them.
table_best_discount <- function(times, count, n, occupied, toward) {
  n <- rep_len(n, length(count))
  score <- function(d) {
    p <- ifelse(n > 0, (pmax(count - d, 0) + d * occupied * toward) / n, toward)
    sum(times * log(p))
  }
  range <- c(table_min_discount, 1)
  d <- stats::optimize(score, range, maximum = TRUE, tol = 1e-6)$maximum
  candidates <- c(d, range)
  scores <- vapply(candidates, score, 0)
  best <- which.max(scores)
  list(discount = candidates[best], score = scores[best])
}

# Joint table, discounted toward the product of the margins.
fit_table_joint <- function(train, n_levels) {
  n <- nrow(train)
  n_cells <- as.integer(prod(n_levels))
  counts <- tabulate(table_cell_index(train, n_levels), n_cells)
  margins <- lapply(seq_along(n_levels), function(j) {
    tabulate(train[, j], n_levels[j])
  })
  product <- 1
  for (j in seq_along(n_levels)) {
    product <- as.vector(outer(product, table_margin(margins[[j]], n)))
  }
  occupied <- sum(counts > 0L)
  if (n < 2L) {
    return(list(discount = 1, probs = table_discounted(counts, product, 1),
                gain = 0))
  }
  cells <- which(counts > 0L)
  at <- arrayInd(cells, n_levels)
  toward <- rep(1, length(cells))
  for (j in seq_along(n_levels)) {
    toward <- toward * table_margin(margins[[j]], n, TRUE)[at[, j]]
  }
  times <- counts[cells]
  best <- table_best_discount(
    times, times - 1, n - 1, occupied - (times == 1L), toward
  )
  alone <- sum(times * log(toward))
  list(
    discount = best$discount,
    probs = table_discounted(counts, product, best$discount),
    gain = best$score - alone
  )
}

# Conditional of column j in the chain. Its parents are the columns just
# before it, as many (0 to table_max_parents) as score best on rows left
# out in turn; each context is discounted toward the column's margin.
fit_table_conditional <- function(train, n_levels, j, max_cells) {
  n <- nrow(train)
  k <- n_levels[j]
  margin_counts <- tabulate(train[, j], k)
  margin <- table_margin(margin_counts, n)
  best <- list(parents = integer(0), discount = 0, probs = margin, gain = 0)
  if (n < 2L) {
    return(best)
  }
  seen <- margin_counts > 0L
  best_score <- sum(margin_counts[seen] * log(table_margin(margin_counts, n, TRUE)[seen]))
  alone <- best_score
  for (m in seq_len(min(j - 1L, table_max_parents))) {
    parents <- seq.int(j - m, j - 1L)
    n_ctx <- prod(as.double(n_levels[parents]))
    if (n_ctx * k > max_cells) {
      break
    }
    n_ctx <- as.integer(n_ctx)
    ctx <- table_cell_index(train[, parents, drop = FALSE], n_levels[parents])
    counts <- tabulate((ctx - 1) * k + train[, j], n_ctx * k)
    ctx_counts <- tabulate(ctx, n_ctx)
    ctx_occupied <- colSums(matrix(counts > 0L, nrow = k))
    cells <- which(counts > 0L)
    times <- counts[cells]
    in_ctx <- (cells - 1L) %/% k + 1L
    fit <- table_best_discount(
      times, times - 1, ctx_counts[in_ctx] - 1,
      ctx_occupied[in_ctx] - (times == 1L),
      table_margin(margin_counts, n, TRUE)[(cells - 1L) %% k + 1L]
    )
    if (fit$score > best_score) {
      best_score <- fit$score
      best <- list(
        parents = parents, discount = fit$discount,
        probs = table_discounted_contexts(counts, k, margin, fit$discount),
        gain = fit$score - alone
      )
    }
  }
  best
}

# table_discounted() in every context (column) of a k x contexts count table
# at once.
table_discounted_contexts <- function(counts, k, toward, discount) {
  counts <- matrix(counts, nrow = k)
  n <- colSums(counts)
  occupied <- colSums(counts > 0)
  freed <- ifelse(n > 0, discount * occupied / pmax(n, 1), 1)
  kept <- sweep(pmax(counts - discount, 0), 2L, pmax(n, 1), "/")
  as.vector(kept + outer(toward, freed))
}

# The conditionals of a part in chain form: a joint part's column j is
# conditioned on all the columns before it.
table_conditionals <- function(part) {
  if (part$form == "chain") {
    return(part$conditionals)
  }
  dims <- part$n_levels
  k <- length(dims)
  # prefix[[j]]: the joint of the first j columns, first column fastest.
  prefix <- vector("list", k)
  prefix[[k]] <- part$probs
  for (j in rev(seq_len(k - 1L))) {
    prefix[[j]] <- rowSums(matrix(prefix[[j + 1L]], nrow = prod(dims[seq_len(j)])))
  }
  lapply(seq_len(k), function(j) {
    if (j == 1L) {
      return(list(parents = integer(0), discount = 0, probs = prefix[[1L]]))
    }
    above <- prefix[[j - 1L]]
    joint <- matrix(prefix[[j]], nrow = length(above))
    cond <- joint / above
    cond[!is.finite(cond)] <- 1 / dims[j]
    list(parents = seq_len(j - 1L), discount = 0, probs = as.vector(t(cond)))
  })
}

# Lower ends of the intervals of a conditional: a K x contexts matrix, each
# column starting at 0 and rising by the probabilities of the lower codes.
table_lowers <- function(probs, k) {
  p <- matrix(probs, nrow = k)
  p <- sweep(p, 2L, colSums(p), "/")
  lower <- matrix(0, nrow = k, ncol = ncol(p))
  for (r in seq_len(k - 1L)) {
    lower[r + 1L, ] <- lower[r, ] + p[r, ]
  }
  list(lower = lower, width = p)
}

table_context <- function(codes, cond, n_levels) {
  if (length(cond$parents) == 0L) {
    return(rep(1, nrow(codes)))
  }
  table_cell_index(codes[, cond$parents, drop = FALSE], n_levels[cond$parents])
}

# Each row's interval in each unit coordinate: lower ends and widths,
# n x k matrices. Codes are checked here as a last guard; the caller turns
# levels into codes first and names an unseen level in its own words.
table_forward <- function(codes, part) {
  n_levels <- part$n_levels
  codes <- table_codes(codes, n_levels, part$columns)
  conds <- table_conditionals(part)
  n <- nrow(codes)
  lower <- width <- matrix(0, nrow = n, ncol = length(n_levels))
  for (j in seq_along(n_levels)) {
    k <- n_levels[j]
    ends <- table_lowers(conds[[j]]$probs, k)
    at <- (table_context(codes, conds[[j]], n_levels) - 1) * k + codes[, j]
    lower[, j] <- ends$lower[at]
    width[, j] <- ends$width[at]
  }
  list(lower = lower, width = width)
}

# Log of each row's joint mass under the table.
table_log_mass <- function(codes, part) {
  rowSums(log(table_forward(codes, part)$width))
}

# Codes from unit coordinates (n x k in [0, 1]), column by column: each is
# the code whose interval, given the codes already decoded, holds it.
table_inverse <- function(t, part) {
  n_levels <- part$n_levels
  k_cols <- length(n_levels)
  if (!is.numeric(t) || !is.matrix(t) || ncol(t) != k_cols || anyNA(t)) {
    table_error(
      "velmora_error_argument",
      "`t` must be a numeric matrix of ", k_cols, " columns without missing ",
      "values."
    )
  }
  # Coordinates from the trees may stray past the unit interval by rounding.
  t <- pmin(pmax(t, 0), 1)
  conds <- table_conditionals(part)
  n <- nrow(t)
  codes <- matrix(0L, nrow = n, ncol = k_cols)
  for (j in seq_len(k_cols)) {
    k <- n_levels[j]
    if (k == 1L) {
      codes[, j] <- 1L
      next
    }
    lower <- table_lowers(conds[[j]]$probs, k)$lower
    ctx <- table_context(codes, conds[[j]], n_levels)
    # One search over all contexts at once: context c's inner boundaries,
    # shifted by 2 (c - 1), form one increasing sequence. The shift rounds
    # the coordinates a little, so the guess is then moved to the exact
    # interval.
    bounds <- lower[-1L, , drop = FALSE] + rep(2 * (seq_len(ncol(lower)) - 1), each = k - 1L)
    code <- findInterval(t[, j] + 2 * (ctx - 1), as.vector(bounds)) -
      (k - 1L) * (ctx - 1) + 1
    code <- pmin(pmax(code, 1), k)
    base <- (ctx - 1) * k
    repeat {
      down <- code > 1 & t[, j] < lower[base + code]
      up <- code < k & t[, j] >= lower[base + pmin(code + 1, k)]
      if (!any(down | up)) {
        break
      }
      code <- code - down + up
    }
    codes[, j] <- as.integer(code)
  }
  codes
}

# Codes as a numeric matrix checked against the level counts.
table_codes <- function(codes, n_levels, columns) {
  if (is.data.frame(codes)) {
    codes <- as.matrix(codes)
  }
  if (!is.matrix(codes) || !is.numeric(codes) ||
    ncol(codes) != length(n_levels)) {
    table_error(
      "velmora_error_argument",
      "`codes` must be a numeric matrix with one column per table column (",
      length(n_levels), ")."
    )
  }
  for (j in seq_along(n_levels)) {
    v <- codes[, j]
    bad <- is.na(v) | v < 1 | v > n_levels[j] | v != round(v)
    if (any(bad)) {
      table_error(
        "velmora_error_data",
        "Column ", columns[j], " of the categorical table has code ",
        format(v[bad][1L]), " in row ", which(bad)[1L], "; its codes run from 1 to ",
        n_levels[j], "."
      )
    }
  }
  storage.mode(codes) <- "integer"
  codes
}

# TRUE when `part` is a table part for columns of `n_levels` levels, else a
# string naming what is wrong.
check_table_part <- function(part, n_levels) {
  if (!is.list(part) || is.object(part) || !identical(part$type, "table")) {
    return("the table part is not a plain list of type \"table\"")
  }
  n_levels <- as.integer(n_levels)
  if (!is.numeric(part$n_levels) || !identical(as.integer(part$n_levels), n_levels)) {
    return("its level counts do not match the columns")
  }
  k <- length(n_levels)
  if (!is.numeric(part$columns) || length(part$columns) != k ||
    anyNA(part$columns) || any(part$columns < 1) || anyDuplicated(part$columns)) {
    return("its column positions are not distinct positive numbers, one per column")
  }
  if (!is.double(part$first) || length(part$first) != k ||
    !all(is.finite(part$first))) {
    return("its first values are not finite numbers, one per column")
  }
  is_probs <- function(p, size) {
    is.double(p) && is.null(dim(p)) && length(p) == size && all(is.finite(p)) &&
      all(p >= 0)
  }
  sums_to_one <- function(p, k) {
    all(abs(colSums(matrix(p, nrow = k)) - 1) < 1e-8)
  }
  if (identical(part$form, "joint")) {
    d <- part$discount
    if (!is.double(d) || length(d) != 1L || !is.finite(d) || d <= 0 || d > 1) {
      return("its smoothing discount is not a number in (0, 1]")
    }
    if (!is_probs(part$probs, prod(n_levels)) || abs(sum(part$probs) - 1) > 1e-8) {
      return("its joint probabilities are not a probability vector over all cells")
    }
    return(TRUE)
  }
  if (!identical(part$form, "chain")) {
    return("its form is neither \"joint\" nor \"chain\"")
  }
  conds <- part$conditionals
  if (!is.list(conds) || is.object(conds) || length(conds) != k) {
    return("it does not have one conditional table per column")
  }
  for (j in seq_len(k)) {
    cond <- conds[[j]]
    parents <- cond$parents
    if (!is.list(cond) || !is.numeric(parents) || anyNA(parents) ||
      any(parents < 1 | parents >= j) || anyDuplicated(parents)) {
      return(paste0("the conditional of column ", j, " has parents that are not earlier columns"))
    }
    d <- cond$discount
    if (!is.double(d) || length(d) != 1L || !is.finite(d) || d < 0 || d > 1) {
      return(paste0("the conditional of column ", j, " has a smoothing discount that is not a number in [0, 1]"))
    }
    size <- n_levels[j] * prod(n_levels[parents])
    if (!is_probs(cond$probs, size) || !sums_to_one(cond$probs, n_levels[j])) {
      return(paste0("the conditional of column ", j, " is not a probability vector in each context"))
    }
  }
  TRUE
}

# ---- the table part as a base part of a model ---------------------------------
#
# In a model the part sits among the base layers (layers.R). Its forward map
# takes the data with the categorical values spread inside their cells of
# width 1 (as the fit spreads them) to the unit coordinates the trees see:
# a value at share s of its cell goes to lower + s * width of its interval,
# so a cell is mapped affinely onto its interval and the log of the slopes,
# the row's log mass under the table, enters the log density like the
# Jacobian of any base part. The mass of a row of categorical values, the
# density integrated over its cells in data units, is then the trees'
# density integrated over its intervals: the table's mass where the trees
# are flat, corrected by them where they are not.

# The table part of a model with the columns `columns` (descriptors as
# column_info() makes them) fitted to the encoded data `x`, or NULL. It
# covers the categorical columns (factor, character, logical, whole numbers
# read as categories; but those at `skip`, drawn given a
# measurement) when there are two or more, and is kept only when it scores above the product of their margins
# on held-out rows (each row left out of the counts in turn): categorical
# columns that the held-out rows show independent gain nothing from it, and
# keep the plain cells. When the joint table loses, the chain is tried. No
# random numbers are drawn.
fit_table_base <- function(x, columns, skip = integer()) {
  coded <- setdiff(which(is_coded_column(columns)), skip)
  if (length(coded) < 2L) {
    return(NULL)
  }
  first <- vapply(columns[coded], coded_first, numeric(1))
  n_levels <- vapply(columns[coded], coded_level_count, integer(1))
  codes <- sweep(x[, coded, drop = FALSE], 2L, first - 1)
  fit <- fit_table_scored(codes, coded, n_levels, first = first)
  if (!(fit$gain > 0) && fit$part$form == "joint") {
    # A sparse table can lose to the margins on left-out rows while a chain,
    # which keeps only the links the rows support, still wins.
    chain <- fit_table_scored(
      codes, coded, n_levels, first = first,
      max_cells = min(nrow(codes), prod(as.double(n_levels)) - 1)
    )
    if (chain$gain > fit$gain) fit <- chain
  }
  if (!(fit$gain > 0)) {
    return(NULL)
  }
  fit$part
}

# Codes of data values of the part's columns, and which rows have all of
# them inside the table (a value whose cell is no code of its column has
# density zero).
table_base_codes <- function(x, part) {
  v <- x[, part$columns, drop = FALSE]
  codes <- floor(sweep(v, 2L, part$first - 0.5)) + 1
  inside <- rowSums(is.na(codes) | codes < 1 |
    codes > rep(part$n_levels, each = nrow(codes))) == 0
  list(codes = codes, share = v - sweep(codes, 2L, part$first - 1.5, "+"),
       inside = inside)
}

# The forward map of a table part: list(z, log_det). Rows outside the table
# get NaN coordinates and log_det -Inf.
table_base_forward <- function(x, part) {
  at <- table_base_codes(x, part)
  log_det <- rep(-Inf, nrow(x))
  t <- matrix(NaN, nrow(x), length(part$columns))
  rows <- which(at$inside)
  if (length(rows) > 0L) {
    ends <- table_forward(at$codes[rows, , drop = FALSE], part)
    t[rows, ] <- ends$lower + at$share[rows, , drop = FALSE] * ends$width
    log_det[rows] <- rowSums(log(ends$width))
  }
  x[, part$columns] <- t
  list(z = x, log_det = log_det)
}

# The inverse of a table part: the code of each interval, and the share
# of the interval at which the coordinate lies as the share of the cell.
table_base_inverse <- function(z, part) {
  t <- pmin(pmax(z[, part$columns, drop = FALSE], 0), 1)
  codes <- table_inverse(t, part)
  ends <- table_forward(codes, part)
  share <- pmin(pmax((t - ends$lower) / ends$width, 0), 1)
  z[, part$columns] <- sweep(codes + share, 2L, part$first - 1.5, "+")
  z
}

table_error <- function(class, ...) {
  stop(structure(
    class = c(class, "velmora_error", "error", "condition"),
    list(message = paste0(...), call = NULL)
  ))
}

table_validate <- function(part, ctx) {
  cols <- part$columns
  if (!is.numeric(cols) || !length(cols) || anyNA(cols) ||
      !all(cols %in% seq_len(ctx$n_vars))) {
    return(paste0("`columns` must be positions among the ", ctx$n_vars, " variables"))
  }
  if (!all(ctx$coded[cols])) {
    return("`columns` must be factor, character or logical columns")
  }
  why <- check_table_part(part, ctx$n_levels[cols])
  if (!isTRUE(why)) {
    return(paste0(why, " (", paste(ctx$n_levels[cols], collapse = ", "), " levels)"))
  }
  if (!identical(as.double(part$first), as.double(ctx$first[cols]))) {
    return("its `first` values do not match the columns (0 for a logical, 1 else)")
  }
  NULL
}

# The table of the columns `keep` (positions in the data) alone: the
# joint form sums the others out exactly.
table_marginal_of_columns <- function(part, keep) {
  at <- match(keep, part$columns)
  if (part$form != "joint" || anyNA(at)) {
    layer_margin_pending("chain table")
  }
  probs <- array(part$probs, dim = part$n_levels)
  part$probs <- as.vector(apply(probs, at, sum))
  part$columns <- part$columns[at]
  part$n_levels <- part$n_levels[at]
  part$first <- part$first[at]
  part
}

layer_table <- list(
  base_choice = FALSE,
  # The table is fitted once to all rows (fit_table_base()), and passed as
  # the context.
  fit = function(x, columns, context) context$part,
  forward = table_base_forward,
  inverse = table_base_inverse,
  # One coordinate per categorical column: its own name.
  coord_names = function(var_names, part) var_names,
  unit_columns = function(part) part$columns,
  importance = function(importance, part) importance,
  validate = table_validate,
  describe = function(part, var_names) {
    k <- length(part$columns)
    paste0(k, " variable", if (k != 1L) "s", " in a joint table")
  },
  margins = "exact",
  marginal = function(part, keep) table_marginal(part, keep),
  condition = function(part, given) table_condition(part, given)
)
