# The choice of base for `base = "auto"`: the bases are fitted to the same
# training folds and scored on the rows held out.

# The record of a choice that was not made, with the reason.
skipped_choice <- function(reason) {
  list(
    chosen = "none",
    held_out = stats::setNames(rep(NA_real_, length(base_kinds)), base_kinds),
    gain_se = NA_real_,
    n_scored = 0,
    reason = reason
  )
}

# Fits every base to the same training rows of every fold, under one seed
# per fold, and scores them on the fold's held-out rows. A layer whose
# parameters would score the held-out rows too well had it seen them says
# so with a `choice` entry in the registry (layers.R): its `setup` runs once
# on all rows, each fold fits it again from the fold's training rows
# (`fold`), and the final fit starts from what `setup` found (`final`).
# Other layers (they only centre, rotate and scale, so the held-out rows
# tell little through them) and the per-variable maps are fitted once to
# all rows. `layers` is what fit_layers() returns: the rows `x`, their
# `support`, the variables `free` a base maps, the `table` part of the
# categorical columns (or NULL), which is in every base, and the categorical
# columns `by`, passed to the layers that condition on them.
#
# A base other than "none" is kept only when its held-out gain over "none"
# is positive and larger than its standard error; of those, the one with the
# best mean held-out score. Where the bases are too close to tell apart,
# either loses little, and the variables' own axes are the simpler model.
# The result carries, as `contexts`, what the final fit of each refitted
# layer starts from; it is not kept in the model.
choose_base <- function(layers, tuning) {
  x <- layers$x
  if (nrow(x) > base_max_rows) {
    x <- x[sort(sample.int(nrow(x), base_max_rows)), , drop = FALSE]
    layers$x <- x
  }
  free <- layers$free
  by <- layers$by
  n <- nrow(x)
  n_wanted <- wanted_folds(n)
  n_folds <- min(n_wanted, base_max_folds)
  fold <- sample(rep_len(seq_len(5L), n))
  # A seed for every fold the scored rows call for, fitted or not: the
  # final fit then draws from the same point of the stream as it would
  # after all of them, so that the cap on the folds changes what the choice
  # sees and nothing else.
  seeds <- draw_seeds(n_wanted)
  choices <- lapply(layer_types[base_kinds[-1L]], function(t) t$choice)
  folded <- base_kinds[-1L][!vapply(choices, is.null, logical(1))]
  state <- lapply(choices[folded], function(ch) ch$setup(x, free, by))
  prepared <- list(none = prepare_base(layers, volume = TRUE))
  for (kind in setdiff(base_kinds[-1L], folded)) {
    prepared[[kind]] <- prepare_base(layers, kind, volume = TRUE)
  }
  report <- report_current()
  report_tick(report, choice_setup_units(n), "base choice, set-up")
  # Folds run in turn; after each but the last, a base whose held-out rows
  # so far put it clearly behind the best is not fitted to the later folds.
  active <- base_kinds
  score <- sapply(base_kinds, function(k) numeric(), simplify = FALSE)
  for (f in seq_len(n_folds)) {
    rows <- which(fold != f)
    hold <- which(fold == f)
    for (kind in intersect(folded, active)) {
      prepared[[paste0(kind, ".", f)]] <- prepare_base(
        layers, kind, choices[[kind]]$fold(state[[kind]], x, rows, free, by),
        fit_rows = rows, volume = TRUE
      )
    }
    data <- lapply(prepared, function(p) p$u)
    tasks <- lapply(active, function(kind) {
      list(seed = seeds[[f]], kind = kind,
           data = if (kind %in% folded) paste0(kind, ".", f) else kind,
           rows = rows,
           label = sprintf("base choice, fold %d of %d, base %s", f, n_folds, kind))
    })
    fits <- run_fits(tasks, data, tuning)
    for (i in seq_along(tasks)) {
      kind <- tasks[[i]]$kind
      score[[kind]] <- c(score[[kind]], held_out_log_density(
        prepared[[tasks[[i]]$data]], fits[i], hold
      ))
    }
    if (f < n_folds) {
      racing <- active
      active <- drop_behind(score[active])
      # The fits a base left behind will not run count as done.
      behind <- setdiff(racing, active)
      report_tick(report, length(behind) * (n_folds - f), paste0(
        "base choice, ", paste(behind, collapse = " and "), " left behind"
      ))
    }
  }
  held_out <- vapply(score, mean, numeric(1))
  # A base not fitted to every fold is compared on the rows it was scored on.
  se <- vapply(base_kinds[-1L], function(k) {
    gain <- paired_gain(score[[k]], score$none)
    s <- if (length(gain) > 1L) stats::sd(gain) / sqrt(length(gain)) else 0
    if (is.finite(s)) s else Inf
  }, numeric(1))
  gain <- vapply(base_kinds[-1L], function(k) {
    mean(paired_gain(score[[k]], score$none))
  }, numeric(1))
  candidates <- setdiff(active, "none")
  kept <- candidates[gain[candidates] > se[candidates]]
  chosen <- if (length(kept)) kept[which.max(held_out[kept])] else "none"
  best <- if (length(kept)) chosen else base_kinds[-1L][which.max(gain)]
  blend <- NULL
  if (length(active) > 1L) {
    blend <- choose_blend(score[active], held_out[active])
    if (blend$kept) {
      chosen <- blend$bases[1L]
    }
  }
  list(
    chosen = chosen,
    held_out = held_out,
    gain_se = unname(se[[best]]),
    n_scored = max(lengths(score)),
    blend = blend,
    contexts = lapply(stats::setNames(folded, folded), function(kind) {
      choices[[kind]]$final(state[[kind]])
    })
  )
}

# Folds the scored rows of a choice on `n` rows call for, and the folds it
# fits (at most base_max_folds) on `n` rows before its subset.
wanted_folds <- function(n) {
  min(5L, max(1L, ceiling(base_min_scored / (n * base_holdout))))
}

choice_folds <- function(n) {
  min(wanted_folds(min(n, base_max_rows)), base_max_folds)
}

# After a fold, a base falls behind when its row-by-row held-out score is
# below the best base's by more than `base_drop_z` standard errors: the
# later folds would not bring it level, and it would only cost their fits.
# Returns the names of the bases still in the race. Draws no random numbers.
drop_behind <- function(score) {
  means <- vapply(score, mean, numeric(1))
  if (!any(is.finite(means))) {
    return(names(score))
  }
  top <- names(score)[which.max(means)]
  behind <- vapply(names(score), function(k) {
    d <- score[[k]] - score[[top]]
    s <- stats::sd(d) / sqrt(length(d))
    k != top && is.finite(s) && mean(d) < -base_drop_z * s
  }, logical(1))
  names(score)[!behind]
}

# Row-by-row differences of two bases' held-out scores on the rows both
# were scored on: the folds run in the same order, so the shorter is a
# leading part of the longer.
paired_gain <- function(a, b) {
  m <- min(length(a), length(b))
  a[seq_len(m)] - b[seq_len(m)]
}

# The best blend (1 - w) f_a + w f_b of two bases, from their held-out log
# densities `score` (one vector per base, aligned row by row) and their means
# `held_out`. For every pair, the weight w in [0, 1] maximises the mean
# held-out log density of the blend; `a` is the better base of the pair on
# its own, so that w is the share of the weaker one. The best pair is kept
# when its row-by-row gain over the best single base is positive and larger
# than its standard error (and than a millionth of a nat): a blend costs a
# second fit to all rows and doubles the model, so it must pay by more than the noise of the held-out
# rows. The weight is picked on the rows that then judge it, which favours
# the blend by about one parameter's worth (of order 1 / n nats), small
# beside that standard error. Where two bases fit alike, or few rows were
# scored, the single base stays. This draws no random numbers.
choose_blend <- function(score, held_out) {
  pairs <- utils::combn(names(score), 2L, simplify = FALSE)
  found <- lapply(pairs, function(p) {
    p <- p[order(held_out[p], decreasing = TRUE)]
    w <- best_blend_weight(score[[p[1L]]], score[[p[2L]]])
    list(bases = p, weight = w,
         held_out = mean(blend_log(score[[p[1L]]], score[[p[2L]]], w)))
  })
  blend <- found[[which.max(vapply(found, function(b) b$held_out, numeric(1)))]]
  single <- names(held_out)[which.max(held_out)]
  rows <- blend_log(score[[blend$bases[1L]]], score[[blend$bases[2L]]], blend$weight) -
    score[[single]]
  gain <- mean(rows)
  se <- if (length(rows) > 1L) stats::sd(rows) / sqrt(length(rows)) else Inf
  kept <- is.finite(gain) && is.finite(se) && gain > max(se, blend_min_gain)
  c(blend, list(gain = gain, gain_se = if (is.finite(se)) se else NA_real_,
                kept = kept))
}

# The weight of `b` in [0, 1] with the best mean of blend_log(a, b, w): the
# best of a grid of 0.05, refined by golden-section search on the grid steps
# around it. The mean is concave in w, so the grid's best lies within a
# step of the maximum.
best_blend_weight <- function(a, b) {
  value <- function(w) mean(blend_log(a, b, w))
  grid <- seq(0, 1, by = 0.05)
  at <- grid[which.max(vapply(grid, value, numeric(1)))]
  if (!is.finite(value(at))) {
    return(at)
  }
  refined <- stats::optimize(value, c(max(0, at - 0.05), min(1, at + 0.05)),
                             maximum = TRUE, tol = 1e-4)
  if (refined$objective > value(at)) refined$maximum else at
}

# Log densities, in data units, of the held-out rows `rows` of the prepared
# data (prepared with `volume`) under fits to other rows: predict()'s sum,
# term for term, from the rows as the base and maps already carried them to
# the unit cube.
held_out_log_density <- function(prepared, fits, rows) {
  trees <- lapply(fits, function(f) f$tree_list)
  log_jac <- prepared$log_jac[rows]
  log_jac[is.na(log_jac)] <- -Inf
  log_det <- prepared$log_det
  if (length(log_det) > 1L) log_det <- log_det[rows]
  out <- log_jac
  ok <- log_jac > -Inf
  if (any(ok)) {
    if (length(log_det) > 1L) log_det <- log_det[ok]
    out[ok] <- unit_log_density(trees, prepared$u[rows[ok], , drop = FALSE]) +
      log_jac[ok] + log_det
  }
  out
}
