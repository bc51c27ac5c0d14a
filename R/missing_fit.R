# Fitting tables with missing values.
#
# Rows with holes count: the model is fitted by data augmentation. A first
# model is fitted (see holes_first_fit()), then, round after round, every
# hole is filled with one draw from the current model's conditional given
# its row's observed values (impute()), and the model is refitted to the
# completed table. The last model is the fit. This assumes the values are
# missing at random: whether a value is missing may depend on the row's
# observed values, not on the missing value itself.
#
# How many rounds pay depends on the table: on simulated tables with
# nonlinear links each round added held-out log density, while on small
# real ones (iris with 40% of cells missing) each refit on the model's own
# draws weakened the links between columns. So the table chooses: one
# observed cell of each row with holes is held out, the chain of fits is
# run on what is left, and the number of rounds whose model gives the held
# cells the highest conditional log density, given the rest of their row,
# is the number the fit on all cells runs.

holes_rounds <- 2L
holes_round_choices <- 0:2
# Complete rows, at least, for the first fit to be fitted to them alone.
holes_min_complete <- 30L
# Fewer rows to hold a cell out of, and the rounds are not chosen: the
# score would be noise, and rows with holes that few change the fit little.
holes_choice_min_rows <- 20L

# Proposal points per row for the draws of the rounds between fits.
holes_round_resample <- 384L

na_actions <- c("fit", "omit")

check_na_action <- function(na_action) {
  if (identical(na_action, na_actions)) {
    return(na_actions[1L])
  }
  if (!is.character(na_action) || length(na_action) != 1L || is.na(na_action) ||
      !na_action %in% na_actions) {
    abort("`na_action` must be \"fit\" or \"omit\", not ",
          describe_value(na_action), ".")
  }
  na_action
}

# Whether `x` holds a missing value (NA or NaN; infinite values are not
# missing).
has_holes <- function(x) {
  if (is.data.frame(x)) {
    return(any(vapply(x, anyNA, logical(1))))
  }
  is.atomic(x) && anyNA(x)
}

# Missing cells of each column of `x`.
holes_per_column <- function(x) {
  if (is.data.frame(x)) {
    out <- vapply(x, function(v) sum(is.na(v)), numeric(1))
  } else if (is.null(dim(x))) {
    out <- c(x = sum(is.na(x)))
  } else {
    out <- colSums(is.na(x))
    names(out) <- if (is.null(colnames(x))) paste0("V", seq_len(ncol(x))) else colnames(x)
  }
  stats::setNames(as.integer(out), names(out))
}

take_table_rows <- function(x, rows) {
  if (is.null(dim(x))) x[rows] else x[rows, , drop = FALSE]
}

# The fit of `x` with holes: `args` are velmora()'s other arguments.
fit_with_holes <- function(x, na_action, args, call) {
  check_no_infinite(x)
  counts <- holes_per_column(x)
  miss <- if (is.data.frame(x)) {
    vapply(x, is.na, logical(nrow(x)))
  } else {
    is.na(x)
  }
  miss <- matrix(miss, nrow = NROW(x))
  blank <- which(colSums(miss) == nrow(miss))
  if (length(blank) > 0L) {
    vars <- if (is.null(dim(x))) "V1" else colnames(x)
    if (is.null(vars)) vars <- paste0("V", seq_len(ncol(miss)))
    abort_data(
      "Column \"", vars[blank[1L]], "\" of `x` has only missing values; ",
      "drop it before fitting."
    )
  }
  empty <- rowSums(miss) == ncol(miss)
  if (any(empty)) {
    inform(
      sum(empty), " row", if (sum(empty) > 1L) "s" else "",
      " of `x` with no observed value ", if (sum(empty) > 1L) "were" else "was",
      " dropped.", .class = "velmora_message_rows_dropped"
    )
    x <- take_table_rows(x, !empty)
    miss <- miss[!empty, , drop = FALSE]
  }
  complete <- rowSums(miss) == 0L
  if (na_action == "fit" && identical(check_base_choice(args$base), "auto") &&
      NROW(x) < base_min_rows) {
    args$base <- holes_small_base
  }
  fit_args <- function(data) c(list(data), args)
  # Each fit of the table has an equal share of the call's bar.
  report <- report_current()
  n_fits <- if (na_action == "omit") 1L else 1L + holes_rounds
  share <- if (is.null(report)) 0 else (report$units - report$done) / n_fits
  fit_table <- function(data) {
    report_grant(report, share)
    tryCatch(do.call(velmora, fit_args(data)), velmora_error = function(e) {
      if (identical(args$base, "auto")) stop(e)
      # The small-table base needs free continuous columns that are not
      # collinear; without them, the base is chosen as usual.
      do.call(velmora, c(list(data), utils::modifyList(args, list(base = "auto"))))
    })
  }
  summary <- list(method = na_action, cells = counts,
                  rows_with_holes = sum(!complete),
                  rows_dropped = sum(empty), rounds = 0L)
  if (na_action == "omit") {
    if (!any(complete)) {
      abort_data("`x` has no complete row to fit with `na_action = \"omit\"`.")
    }
    report_grant(report, share)
    model <- do.call(velmora, fit_args(take_table_rows(x, complete)))
  } else {
    if (sum(complete) == 0L && NROW(x) == 0L) {
      abort_data("`x` has no observed value.")
    }
    choice <- holes_choose_rounds(x, miss, fit_table)
    rounds <- if (is.null(choice)) holes_rounds else choice$rounds
    model <- holes_chain(x, miss, rounds, fit_table)
    summary$method <- "data augmentation"
    summary$rounds <- rounds
    summary$start <- holes_first_fit(x, miss)
    summary$rounds_chosen <- if (is.null(choice)) "default" else "held-out cells"
    if (!is.null(choice)) summary$held_out <- choice$scores
  }
  model$call <- call_string(call)
  model$missing <- summary
  model
}

# The chain of fits of data augmentation on `x` (holes where `miss`):
# the first fit, then `rounds` refits, each to the table completed by one
# draw of every hole from the model before. `visit(model, round)` sees each
# model in turn; the last one is returned. Only the last fit's messages
# reach the user.
holes_chain <- function(x, miss, rounds, fit_table, visit = NULL) {
  start <- if (holes_first_fit(x, miss) == "complete rows") {
    take_table_rows(x, rowSums(miss) == 0L)
  } else {
    holes_chained_start(holes_hot_deck(x, miss), x, miss)
  }
  fit <- function(data, round) {
    if (round < rounds) suppressMessages(fit_table(data)) else fit_table(data)
  }
  model <- fit(start, 0L)
  if (!is.null(visit)) visit(model, 0L)
  for (round in seq_len(rounds)) {
    filled <- holes_complete(model, x, 1L, holes_round_resample)[[1L]]
    model <- fit(filled, round)
    if (!is.null(visit)) visit(model, round)
  }
  model
}

# What the first fit of the chain is fitted to: "complete rows" when there
# are holes_min_complete of them and no category has holes, else "conditional
# fill of all rows" (holes_chained_start()). A category whose holes are
# filled regardless of the measurements that decide it starts the chain
# with that link lost, and the rounds never brought it back: fitted to its
# 88 complete rows, iris with 10% of cells missing had Species wrong in
# 23% of its holes; started from the fill, in none. Where only numbers have holes, the
# complete rows keep nonlinear links that the fill's linear regressions
# flatten (test-holes-fit.R, a quadratic link: the fill scored held-out
# rows 0.06 nats worse than the complete rows, they 0.01 worse).
holes_first_fit <- function(x, miss) {
  cols <- if (is.data.frame(x)) x else if (is.null(dim(x))) list(x) else
    lapply(seq_len(ncol(x)), function(j) x[, j])
  category <- vapply(cols, holes_start_kind, character(1)) == "category"
  if (sum(rowSums(miss) == 0L) >= holes_min_complete && !any(miss[, category])) {
    "complete rows"
  } else {
    "conditional fill of all rows"
  }
}

# The number of rounds, among `holes_round_choices`, whose model scores
# best the cells held out of the table: one observed cell drawn from each
# row with holes that keeps another observed cell (the complete rows stay
# as they are, so the chain starts as the fit on all cells does). The
# score is the mean over those rows of log p(held | rest of the row), the
# joint of the row's observed cells less their marginal without the held
# one, both with the other holes integrated out; rows that some model
# gives no density are left out of every model's mean. NULL when there are
# too few such rows. Returns list(rounds, scores: list(rounds, log_density
# (their means), rows (the rows scored))).
holes_choose_rounds <- function(x, miss, fit_table) {
  seen <- rowSums(!miss)
  rows <- which(rowSums(miss) > 0L & seen >= 2L)
  if (length(rows) < holes_choice_min_rows) {
    return(NULL)
  }
  cols <- vapply(rows, function(r) {
    at <- which(!miss[r, ])
    at[sample.int(length(at), 1L)]
  }, integer(1))
  held <- miss
  held[cbind(rows, cols)] <- TRUE
  if (any(colSums(!held) == 0L)) {
    return(NULL)
  }
  xh <- holes_blank(x, rows, cols)
  truth <- take_table_rows(x, rows)
  blanked <- take_table_rows(xh, rows)
  scores <- matrix(NA_real_, length(rows), length(holes_round_choices))
  visit <- function(model, round) {
    at <- match(round, holes_round_choices)
    if (is.na(at)) return()
    scores[, at] <<- stats::predict(model, truth) - stats::predict(model, blanked)
  }
  quiet <- function(data) suppressMessages(fit_table(data))
  # A table the held cells leave unfittable (a column constant on what is
  # left, say) keeps the default.
  chained <- tryCatch({
    holes_chain(xh, held, max(holes_round_choices), quiet, visit)
    TRUE
  }, velmora_error = function(e) FALSE)
  if (!chained) {
    return(NULL)
  }
  ok <- rowSums(!is.finite(scores)) == 0L
  if (!any(ok)) {
    return(NULL)
  }
  mean_score <- colMeans(scores[ok, , drop = FALSE])
  list(rounds = holes_round_choices[which.max(mean_score)],
       scores = list(rounds = holes_round_choices, log_density = unname(mean_score),
                     rows = sum(ok)))
}

# `x` with the cell of column cols[i] of row rows[i] made missing.
holes_blank <- function(x, rows, cols) {
  if (is.data.frame(x)) {
    for (j in unique(cols)) {
      is.na(x[[j]]) <- rows[cols == j]
    }
  } else if (is.null(dim(x))) {
    x[rows] <- NA
  } else {
    x[cbind(rows, cols)] <- NA
  }
  x
}

# Each hole filled with a value drawn from its column's observed values
# (uniformly, with replacement): the columns' margins are kept, and the
# rounds of augmentation bring back their links.
holes_hot_deck <- function(x, miss) {
  for (j in seq_len(ncol(miss))) {
    rows <- which(miss[, j])
    if (!length(rows)) next
    v <- if (is.data.frame(x)) x[[j]] else if (is.null(dim(x))) x else x[, j]
    seen <- which(!is.na(v))
    if (!length(seen)) {
      abort_data("`x` has no observed value in column ", j, ".")
    }
    pick <- seen[sample.int(length(seen), length(rows), replace = TRUE)]
    if (is.data.frame(x)) {
      x[[j]][rows] <- v[pick]
    } else if (is.null(dim(x))) {
      x[rows] <- v[pick]
    } else {
      x[rows, j] <- v[pick]
    }
  }
  x
}

# What summary() prints of a model fitted to a table with holes.
print_missing <- function(m) {
  if (is.null(m)) {
    return(invisible())
  }
  cells <- m$cells[m$cells > 0L]
  cat("Missing values: ", sum(m$cells), " cell", if (sum(m$cells) != 1) "s",
      if (length(cells)) paste0(" (", paste(names(cells), cells, sep = " ", collapse = ", "), ")"),
      " in ", m$rows_with_holes + m$rows_dropped, " row",
      if (m$rows_with_holes + m$rows_dropped != 1) "s", "; ",
      if (m$method == "omit") {
        paste0("rows with holes left out (`na_action = \"omit\"`)")
      } else {
        paste0("fitted by data augmentation, ", m$rounds,
               " round", if (m$rounds != 1L) "s",
               " of draws from the model's conditional",
               if (identical(m$rounds_chosen, "held-out cells")) {
                 paste0(" (chosen on ", m$held_out$rows, " held-out cells)")
               },
               " starting from the ", m$start)
      },
      if (m$rows_dropped > 0L) paste0("; ", m$rows_dropped, " empty row",
                                      if (m$rows_dropped > 1L) "s", " dropped"),
      "\n", sep = "")
  invisible()
}

# Missing values are fitted; infinite ones are not values of a density's
# variable and stay refused, naming the first as check_finite() does.
check_no_infinite <- function(x) {
  cols <- if (is.data.frame(x)) x else if (is.null(dim(x))) list(x) else
    lapply(seq_len(ncol(x)), function(j) x[, j])
  names <- if (is.data.frame(x)) names(x) else colnames(x)
  bad <- lapply(cols, function(v) {
    if (is.numeric(v) || inherits(v, c("Date", "POSIXct", "difftime"))) {
      which(is.infinite(unclass(v)))
    } else {
      integer()
    }
  })
  n_bad <- sum(lengths(bad))
  if (n_bad == 0L) {
    return(invisible(x))
  }
  rows <- vapply(bad, function(b) if (length(b)) b[1L] else NA_integer_, integer(1))
  row <- min(rows, na.rm = TRUE)
  j <- which(rows == row)[1L]
  abort_data(
    "`x` has ", n_bad, " infinite value", if (n_bad > 1L) "s", "; the first is in row ",
    row, ", column ", if (is.null(names)) j else paste0("\"", names[j], "\""), "."
  )
}
