# Fits of large tables on a training subsample that grows while it pays.
#
# Past some tens of thousands of rows, the held-out score of a default fit
# hardly moves as rows are added, while its time grows with them. A large
# table is therefore fitted on a random subsample: the rows are put in a
# random order once; the last of them are held out; the trees are fitted on
# the first `growth_first_rows` of the others, then on twice as many, and so
# on, while the held-out mean log density gains more than
# `growth_tolerance` nats per row from one size to the next. The fit kept
# is the largest tried, unless it scored lower than the one before by
# more than `growth_keep_z` standard errors. The held-out rows also measure
# the rule over cells.

# The rows of a fit of `n` rows, or NULL when it fits on all of them as it
# always has. `max_rows` is NULL (grow while it pays, on tables large
# enough to hold out rows and still double the first subsample), a whole
# number (fit on that many rows drawn at random) or Inf (all rows). When
# not NULL, a list of `order` (every row, in the random order drawn here:
# the only random numbers the plan draws), the training `sizes` to try in
# turn (the leading rows of `order`) and the `held` rows (the last ones, at
# most `growth_held_rows`).
subsample_plan <- function(n, max_rows) {
  if (is.null(max_rows)) {
    held <- min(growth_held_rows, floor(n / 4))
    pool <- n - held
    if (pool < 2 * growth_first_rows) {
      return(NULL)
    }
    sizes <- growth_sizes(pool)
  } else {
    if (max_rows >= n) {
      return(NULL)
    }
    held <- min(growth_held_rows, n - max_rows)
    sizes <- max_rows
  }
  order <- sample.int(n)
  list(order = order, sizes = as.integer(sizes), held = order[(n - held + 1):n])
}

# Training sizes from the first subsample, doubling, up to all `pool` rows
# not held out; a last step of less than half again is merged into the
# one before, which takes the whole pool.
growth_sizes <- function(pool) {
  sizes <- growth_first_rows * 2^(0:floor(log2(pool / growth_first_rows)))
  sizes <- sizes[sizes < pool]
  if (pool < 1.5 * sizes[length(sizes)]) {
    sizes <- sizes[-length(sizes)]
  }
  as.integer(c(sizes, pool))
}

# `layers` (what fit_layers() returns) restricted to the rows `rows` of its
# table; the support, the table part and the variables a base maps stay
# those of all rows.
layers_rows <- function(layers, rows) {
  layers$x <- layers$x[rows, , drop = FALSE]
  layers
}

# The fit on a training subsample of `plan` (see subsample_plan()): the
# base chosen once on the leading rows of the training pool, then the components fitted to
# each size in turn and scored on the held-out rows, while the gain per
# step exceeds the tolerance. A list of `chosen` (as choose_layers()
# returns), the `components` kept (as fit_members() returns) and the
# `record` of the sizes tried, stored in the model.
fit_growing <- function(layers, base, tuning, n_models, vars, plan) {
  sizes <- plan$sizes
  pool <- plan$order[seq_len(sizes[length(sizes)])]
  # The rows are in random order already: the base is chosen on the first
  # of them, as many as a choice takes, without a copy of the whole pool.
  choice_rows <- sort(pool[seq_len(min(length(pool), base_max_rows))])
  chosen <- choose_layers(layers_rows(layers, choice_rows), base, tuning)
  held_x <- layers$x[plan$held, , drop = FALSE]
  kept <- NULL
  kept_score <- NULL
  tried <- integer()
  held_out <- numeric()
  for (m in sizes) {
    rows <- sort(pool[seq_len(m)])
    parts <- prepare_components(layers_rows(layers, rows), chosen)
    components <- fit_members(parts, chosen, tuning, n_models, vars)
    rm(parts)
    score <- components_log_density(components, held_x)
    tried <- c(tried, m)
    held_out <- c(held_out, finite_mean(score))
    if (is.null(kept)) {
      kept <- list(components = components, rows = m)
      kept_score <- score
      next
    }
    diff <- score - kept_score
    gain <- finite_mean(diff)
    # More rows are kept unless the held-out rows say clearly otherwise: a
    # difference within its noise would pick the smaller subsample half the
    # time, for no expected gain.
    if (is.na(gain) || gain < -growth_keep_z * finite_se(diff)) {
      break
    }
    kept <- list(components = components, rows = m)
    kept_score <- score
    if (gain <= growth_tolerance) {
      break
    }
  }
  list(
    chosen = chosen,
    components = kept$components,
    record = list(
      rows = as.double(kept$rows),
      sizes = as.double(tried),
      held_out = held_out,
      n_held_out = as.double(length(plan$held)),
      grown = length(sizes) > 1L
    )
  )
}

# The standard error of the mean of the finite values of `v` (0 for fewer
# than two).
finite_se <- function(v) {
  v <- v[is.finite(v)]
  if (length(v) < 2L) 0 else stats::sd(v) / sqrt(length(v))
}

# The mean of the finite values of `v`, or NA when none is.
finite_mean <- function(v) {
  v <- v[is.finite(v)]
  if (length(v) == 0L) NA_real_ else mean(v)
}

# The rows a model's trees were fitted on, said in a phrase for print() and
# summary(); NULL for a model fitted on all its rows.
subsample_phrase <- function(record, n_obs) {
  if (is.null(record)) {
    return(NULL)
  }
  paste0("trees fitted to ", count_phrase(record$rows), " of the ",
         count_phrase(n_obs), " rows")
}

count_phrase <- function(n) format(n, big.mark = ",", scientific = FALSE)
