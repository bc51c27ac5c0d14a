# The choice of base for `base = "auto"`: the bases are fitted to the same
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

# Below this many rows "auto" makes no choice and keeps the variables' own
# axes: the folds would grow trees on a few dozen rows, and the held-out
# scores of so few rows cannot tell the bases apart.
base_min_rows <- 50L

# The bases "auto" compares, the first being the plain one that the others
# must beat.
base_kinds <- c("none", "whiten", "mixture")

# The record of a choice that was not made, with the reason.
skipped_choice <- function(reason) {
  list(
    chosen = "none",
    held_out = c(none = NA_real_, whiten = NA_real_, mixture = NA_real_),
    gain_se = NA_real_,
    n_scored = 0,
    reason = reason
  )
}

# Fits every base to the same training rows of every fold, under one seed
# per fold, and scores them on the fold's held-out rows. The whitening and
# the per-variable maps are fitted to all rows: they only centre, rotate and
# scale, so the held-out rows tell little through them. The mixture is
# fitted again on each fold's training rows: it has many parameters (up to
# nine components with full covariances), and a mixture that had seen the
# held-out rows would score them too well. From 1,000 rows on there is one
# fold, so this costs one mixture fit more than the final one.
#
# A base other than "none" is kept only when its held-out gain over "none"
# is positive and larger than its standard error; of those, the one with the
# best mean held-out score. Where the bases are too close to tell apart,
# either loses little, and the variables' own axes are the simpler model.
# The `table` part of the categorical columns (or NULL) is in every base.
choose_base <- function(x, support, free, tuning, table = NULL) {
  if (nrow(x) > base_max_rows) {
    x <- x[sort(sample.int(nrow(x), base_max_rows)), , drop = FALSE]
  }
  n <- nrow(x)
  n_folds <- min(5L, max(1L, ceiling(base_min_scored / (n * base_holdout))))
  fold <- sample(rep_len(seq_len(5L), n))
  seeds <- draw_seeds(n_folds)
  prepared <- list(
    none = prepare_base(x, support, table = table),
    whiten = prepare_base(x, support, "whiten", free, table = table)
  )
  for (f in seq_len(n_folds)) {
    prepared[[paste0("mixture.", f)]] <- prepare_base(
      x, support, "mixture", free, fit_rows = which(fold != f), table = table
    )
  }
  tasks <- expand.grid(kind = base_kinds, fold = seq_len(n_folds),
                       stringsAsFactors = FALSE)
  tasks <- lapply(seq_len(nrow(tasks)), function(i) {
    f <- tasks$fold[i]
    kind <- tasks$kind[i]
    list(seed = seeds[[f]], kind = kind,
         data = if (kind == "mixture") paste0("mixture.", f) else kind,
         rows = which(fold != f), fold = f,
         label = sprintf("base choice, fold %d of %d, base %s", f, n_folds, kind))
  })
  fits <- run_fits(tasks, lapply(prepared, function(p) p$u), tuning)
  score <- sapply(base_kinds, function(k) numeric(), simplify = FALSE)
  for (i in seq_along(tasks)) {
    task <- tasks[[i]]
    hold <- which(fold == task$fold)
    score[[task$kind]] <- c(
      score[[task$kind]],
      held_out_log_density(prepared[[task$data]], fits[i], x[hold, , drop = FALSE])
    )
  }
  held_out <- vapply(score, mean, numeric(1))
  se <- vapply(base_kinds[-1L], function(k) {
    gain <- score[[k]] - score$none
    s <- if (length(gain) > 1L) stats::sd(gain) / sqrt(length(gain)) else 0
    if (is.finite(s)) s else Inf
  }, numeric(1))
  gain <- held_out[base_kinds[-1L]] - held_out[["none"]]
  kept <- base_kinds[-1L][gain > se]
  chosen <- if (length(kept)) kept[which.max(held_out[kept])] else "none"
  best <- if (length(kept)) chosen else base_kinds[-1L][which.max(gain)]
  list(
    chosen = chosen,
    held_out = held_out,
    gain_se = unname(se[[best]]),
    n_scored = length(score$none)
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
