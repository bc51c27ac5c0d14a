# The choice of base for `base = "auto"`: both bases are fitted to the same
# training folds and scored on the rows held out.

# "auto" compares the bases on folds of a fifth of the rows each, using as
# many folds as it takes to score at least `base_min_scored` rows (at most
# all five): a single fifth of a small data set is too few rows to tell the
# bases apart, while from 1,000 rows on one fold is enough and the others
# would only add fits.
base_holdout <- 0.2
base_min_scored <- 200L
# A random subset of this many rows decides for larger data: its held-out
# fifth already tells the bases apart to a few thousandths of a nat.
base_max_rows <- 20000L

# Fits both bases to the same training rows of every fold, under one seed
# per fold, and scores them on the fold's held-out rows. The maps are fitted
# to all rows: they only centre, rotate and scale, so the held-out rows tell
# little through them. Whitening is kept only when its
# held-out gain is positive and larger than its standard error: where the
# two are too close to tell apart, either loses little, and the variables'
# own axes are the simpler model. The `table` part of the categorical columns
# (or NULL) is in both.
choose_base <- function(x, support, free, tuning, table = NULL) {
  if (nrow(x) > base_max_rows) {
    x <- x[sort(sample.int(nrow(x), base_max_rows)), , drop = FALSE]
  }
  n <- nrow(x)
  n_folds <- min(5L, max(1L, ceiling(base_min_scored / (n * base_holdout))))
  fold <- sample(rep_len(seq_len(5L), n))
  seeds <- draw_seeds(n_folds)
  prepared <- list(
    none = prepare_base(x, support, integer(), table),
    whiten = prepare_base(x, support, free, table)
  )
  tasks <- expand.grid(kind = names(prepared), fold = seq_len(n_folds),
                       stringsAsFactors = FALSE)
  tasks <- lapply(seq_len(nrow(tasks)), function(i) {
    list(seed = seeds[[tasks$fold[i]]], data = tasks$kind[i],
         rows = which(fold != tasks$fold[i]), fold = tasks$fold[i],
         label = sprintf("base choice, fold %d of %d, base %s",
                         tasks$fold[i], n_folds, tasks$kind[i]))
  })
  fits <- run_fits(tasks, lapply(prepared, function(p) p$u), tuning)
  score <- list(none = numeric(), whiten = numeric())
  for (i in seq_along(tasks)) {
    kind <- tasks[[i]]$data
    hold <- which(fold == tasks[[i]]$fold)
    score[[kind]] <- c(
      score[[kind]],
      held_out_log_density(prepared[[kind]], fits[i], x[hold, , drop = FALSE])
    )
  }
  gain <- score$whiten - score$none
  se <- if (length(gain) > 1L) stats::sd(gain) / sqrt(length(gain)) else 0
  if (!is.finite(se)) se <- Inf
  list(
    chosen = if (mean(gain) > se) "whiten" else "none",
    held_out = c(none = mean(score$none), whiten = mean(score$whiten)),
    gain_se = se,
    n_scored = length(gain)
  )
}

# Log densities, in data units, of held-out points `x_rows` under fits to
# other rows of the prepared data: the same core as predict(), with the
# prepared base and maps.
held_out_log_density <- function(prepared, fits, x_rows) {
  scored <- list(
    base = prepared$base,
    maps = prepared$maps,
    members = lapply(fits, function(f) list(trees = f$tree_list))
  )
  model_log_density(scored, x_rows)
}
