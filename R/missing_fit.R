# Fitting tables with missing values.
#
# Rows with holes count: the model is fitted by data augmentation. A first
# model is fitted to the complete rows when there are enough of them
# (`holes_min_complete`), else to the table with each hole filled by a value
# drawn from its column's observed ones. Then, `holes_rounds` times, every
# hole is filled with one draw from the current model's conditional given
# its row's observed values (impute()), and the model is refitted to the
# completed table. The last model is the fit. This assumes the values are
# missing at random: whether a value is missing may depend on the row's
# observed values, not on the missing value itself.

holes_rounds <- 2L

# A table of fewer rows than base_min_rows, which "auto" does not score
# bases on, is whitened when it has holes: the draws that fill them need the
# links between columns, and a few dozen rows give the trees too little to
# find them. On mtcars (32 rows, four folds, mpg and wt missing) the mean
# of five draws was off by 0.57 sd whitened, 1.14 sd without a base.
holes_small_base <- "whiten"
holes_min_complete <- 30L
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
    message(structure(
      class = c("velmora_message_rows_dropped", "message", "condition"),
      list(message = paste0(
        sum(empty), " row", if (sum(empty) > 1L) "s" else "",
        " of `x` with no observed value ", if (sum(empty) > 1L) "were" else "was",
        " dropped.\n"), call = NULL)
    ))
    x <- take_table_rows(x, !empty)
    miss <- miss[!empty, , drop = FALSE]
  }
  complete <- rowSums(miss) == 0L
  if (na_action == "fit" && identical(check_base_choice(args$base), "auto") &&
      NROW(x) < base_min_rows) {
    args$base <- holes_small_base
  }
  fit_args <- function(data) c(list(data), args)
  fit_table <- function(data) {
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
    model <- do.call(velmora, fit_args(take_table_rows(x, complete)))
  } else {
    if (sum(complete) == 0L && NROW(x) == 0L) {
      abort_data("`x` has no observed value.")
    }
    start <- if (sum(complete) >= holes_min_complete) {
      take_table_rows(x, complete)
    } else {
      holes_gaussian_start(holes_hot_deck(x, miss), x, miss)
    }
    model <- suppressMessages(fit_table(start))
    for (round in seq_len(holes_rounds)) {
      filled <- holes_complete(model, x, 1L, holes_round_resample)[[1L]]
      fit <- function() fit_table(filled)
      model <- if (round < holes_rounds) suppressMessages(fit()) else fit()
    }
    summary$method <- "data augmentation"
    summary$rounds <- holes_rounds
    summary$start <- if (sum(complete) >= holes_min_complete) "complete rows" else "Gaussian draws"
  }
  model$call <- call_string(call)
  model$missing <- summary
  model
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
               " rounds of draws from the model's conditional starting from the ",
               m$start)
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

# The holes of the plain numeric columns of `filled` (a copy of `x` whose
# holes hold column draws) replaced by draws from the Gaussian of those
# columns' pairwise moments given each row's observed numeric values, so
# that the first fit starts from the linear links between columns rather
# than none. Whole-number columns are rounded, and every draw is kept
# within its column's observed range.
holes_gaussian_start <- function(filled, x, miss) {
  if (!is.data.frame(x)) {
    x <- as.data.frame(x)
    filled_df <- as.data.frame(filled)
  } else {
    filled_df <- filled
  }
  num <- which(vapply(x, function(v) is.numeric(v) && !is.object(v), logical(1)))
  if (length(num) < 2L) {
    return(filled)
  }
  m <- vapply(x[num], as.double, numeric(nrow(x)))
  m <- matrix(m, nrow = nrow(x))
  mu <- colMeans(m, na.rm = TRUE)
  S <- suppressWarnings(stats::cov(m, use = "pairwise.complete.obs"))
  S[!is.finite(S)] <- 0
  v <- diag(S)
  v[!(v > 0)] <- 1
  diag(S) <- v
  e <- eigen(S, symmetric = TRUE)
  S <- e$vectors %*% (t(e$vectors) * pmax(e$values, 1e-6 * max(e$values)))
  hole <- is.na(m)
  rows <- which(rowSums(hole) > 0L)
  if (!length(rows)) {
    return(filled)
  }
  for (group in holes_patterns(hole, rows)) {
    given <- m[group, , drop = FALSE]
    cond <- gaussian_condition(mu, S, given)
    if (!length(cond$columns)) next
    l <- holes_chol(cond$cov)
    z <- matrix(stats::rnorm(length(group) * ncol(l)), length(group))
    m[group, cond$columns] <- cond$mean + z %*% t(l)
  }
  for (i in seq_along(num)) {
    j <- num[i]
    at <- which(hole[, i])
    if (!length(at)) next
    range <- range(x[[j]], na.rm = TRUE)
    value <- pmin(pmax(m[at, i], range[1L]), range[2L])
    if (is.integer(x[[j]])) value <- as.integer(round(value))
    filled_df[[j]][at] <- value
  }
  if (is.data.frame(filled)) filled_df else {
    out <- as.matrix(filled_df)
    dimnames(out) <- dimnames(filled)
    out
  }
}
