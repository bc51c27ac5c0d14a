# Which whole-number columns of very few values are read as categories.
#
# Read as categories, such a column joins the table of the categorical
# columns and splits the mixture into one group per combination of their
# levels; read as a count, it is one more coordinate for the trees. The
# first pays where the measurements differ in shape from one value to the
# next (cylinders in mtcars); the second where the combinations grow too
# many for the rows (three small counts beside a factor in infert). So each
# column is scored on held-out rows by the two things the reading changes:
#   table    the gain of the joint table of the categorical columns over
#            their margins, each row left out of the counts in turn
#            (fit_table_scored()), with the column and without;
#   groups   the log density of the measurements under one Gaussian per
#            combination of the categorical columns (the pooled one where a
#            combination has too few rows, as the mixture does), with the
#            column and without, each fifth of the rows scored under the
#            other four fifths.
# A column that a measurement nearly decides (birthwt's low birth weight)
# is read as categories at once, so that the tie layer keeps the rule.
# The others are taken greedily, best first, while the best gains more than
# `category_min_gain` nats a row and more than twice its standard error: the
# trees also carry some of the link a count has to the measurements, which
# this score leaves out, so a category must win clearly. No random number
# is drawn, so that the table of velmora_columns() reads the data as
# velmora() does.

# The choice for the columns of `cols` (a named list of vectors) flagged in
# `candidate`, given the categorical columns already in `coded` and the
# measurements in `measured` (logical masks). Returns one list(chosen, gain,
# se) per candidate, named by column, in the order of `cols`.
choose_categories <- function(cols, candidate, coded, measured) {
  idx <- which(candidate)
  if (length(idx) == 0L) {
    return(list())
  }
  used <- which(candidate | coded | measured)
  ok <- Reduce(`&`, lapply(cols[used], function(v) !is.na(v)))
  rows <- which(ok)
  if (length(rows) > category_choice_rows) {
    rows <- rows[unique(round(seq(1, length(rows), length.out = category_choice_rows)))]
  }
  levels <- lapply(cols, function(v) category_codes(v[rows]))
  x <- do.call(cbind, lapply(cols[which(measured)], function(v) as.double(v[rows])))
  if (!is.null(x)) {
    keep <- apply(x, 2L, function(v) all(is.finite(v)) && stats::var(v) > 0)
    x <- x[, keep, drop = FALSE]
  }
  base <- which(coded)
  record <- stats::setNames(lapply(idx, function(j) {
    list(chosen = FALSE, gain = NA_real_, se = NA_real_)
  }), names(cols)[idx])
  if (length(rows) < 2L * category_choice_folds) {
    return(record)
  }
  fold <- (seq_along(rows) - 1L) %% category_choice_folds
  # A column that a measurement nearly decides is a category: read so, the
  # tie layer draws it given that measurement and keeps the rule in draws,
  # which no reading as a count does.
  numbers <- which(!candidate & !coded & vapply(cols, is.numeric, TRUE))
  for (j in idx) {
    by <- category_tie(levels[[j]], cols[numbers], rows)
    if (!is.null(by)) {
      record[[names(cols)[j]]]$chosen <- TRUE
      record[[names(cols)[j]]]$tie <- by
    }
  }
  tied <- idx[vapply(record, function(r) !is.null(r$tie), logical(1))]
  base <- c(base, tied)
  left <- setdiff(idx, tied)
  if (length(left) == 0L) {
    return(record)
  }
  # Only the candidates are read as numbers: the other columns may be text.
  values <- vector("list", length(cols))
  values[left] <- lapply(cols[left], function(v) as.double(v[rows]))
  repeat {
    now <- category_score(levels[base], x, fold, values[left])
    scores <- lapply(left, function(j) {
      with <- category_score(levels[c(base, j)], x, fold, values[setdiff(left, j)])
      d <- with$rows - now$rows + (with$table - now$table) / length(rows)
      list(gain = mean(d), se = stats::sd(d) / sqrt(length(d)))
    })
    for (i in seq_along(left)) {
      record[[names(cols)[left[i]]]][c("gain", "se")] <- scores[[i]]
    }
    gains <- vapply(scores, function(s) s$gain, numeric(1))
    best <- which.max(gains)
    if (length(best) == 0L || !category_pays(scores[[best]])) {
      break
    }
    record[[names(cols)[left[best]]]]$chosen <- TRUE
    base <- c(base, left[best])
    left <- left[-best]
    if (length(left) == 0L) break
  }
  record
}

# The name of the column of `numbers` (at `rows`) that nearly decides the
# codes `codes`, as the tie layer judges it, or NULL.
category_tie <- function(codes, numbers, rows) {
  if (length(rows) < max(tie_min_rows, category_tie_min_rows) ||
      length(numbers) == 0L) {
    return(NULL)
  }
  k <- max(codes)
  best <- NULL
  for (name in names(numbers)) {
    m <- as.double(numbers[[name]][rows])
    if (!all(is.finite(m)) || length(unique(m)) < 2L) next
    fit <- tie_scored(m, codes, k)
    if (fit$gain >= tie_min_share * fit$entropy &&
        (is.null(best) || fit$gain > best$gain)) {
      best <- list(gain = fit$gain, name = name)
    }
  }
  best$name
}

category_pays <- function(score) {
  is.finite(score$gain) && score$gain > category_min_gain &&
    (!is.finite(score$se) || score$gain > 2 * score$se)
}

# Codes 1..K of a column's values: its levels for a factor or character,
# its sorted distinct values otherwise.
category_codes <- function(v) {
  if (is.factor(v)) {
    return(as.integer(v))
  }
  if (is.character(v)) {
    return(match(v, sort(unique(v))))
  }
  v <- as.double(v)
  match(v, sort(unique(v)))
}

# The held-out score of reading the columns `groups` (a list of codes) as
# categories and those of `counts` (a list of values) as counts: `table`,
# the left-out gain of the joint table of `groups` over their margins,
# summed over the rows (0 for fewer than two columns, or a table that
# loses, as it is then not kept); `rows`, each row's log density of the
# measurements `x` under the Gaussian of its combination fitted to the
# other folds, its mean linear in the counts: a count's smooth link to the
# measurements is one the trees follow, so a category is credited only
# with what that line misses.
category_score <- function(groups, x, fold, counts) {
  n <- length(fold)
  table <- 0
  if (length(groups) >= 2L) {
    codes <- do.call(cbind, groups)
    n_levels <- vapply(groups, max, integer(1))
    table <- max(0, fit_table_scored(codes, seq_along(groups), n_levels)$gain)
  }
  if (is.null(x) || ncol(x) == 0L) {
    return(list(table = table, rows = numeric(n)))
  }
  key <- if (length(groups)) do.call(paste, unname(groups)) else rep("", n)
  design <- matrix(1, n, 1L + length(counts))
  for (i in seq_along(counts)) design[, i + 1L] <- counts[[i]]
  out <- numeric(n)
  k <- ncol(x)
  for (f in unique(fold)) {
    held <- which(fold == f)
    train <- which(fold != f)
    pooled <- gaussian_line(x[train, , drop = FALSE], design[train, , drop = FALSE])
    for (g in unique(key[held])) {
      mine <- train[key[train] == g]
      at <- held[key[held] == g]
      m <- pooled
      if (length(mine) >= max(2, mixture_group_rows * k) + ncol(design)) {
        own <- gaussian_line(x[mine, , drop = FALSE], design[mine, , drop = FALSE])
        # Shrunk toward the pooled covariance by a few rows' worth, as the
        # mixture's groups are blended with the pooled mixture.
        w <- length(mine) / (length(mine) + k + 2)
        m <- list(coef = own$coef, cov = w * own$cov + (1 - w) * pooled$cov)
      }
      out[at] <- gaussian_log_density(
        x[at, , drop = FALSE], design[at, , drop = FALSE] %*% m$coef, m$cov
      )
    }
  }
  list(table = table, rows = out)
}

# Least squares of the measurements `x` on `design`, and the covariance of
# what is left.
gaussian_line <- function(x, design) {
  fit <- stats::lm.fit(design, x)
  coef <- as.matrix(fit$coefficients)
  # A count that holds one value in these rows adds nothing.
  coef[is.na(coef)] <- 0
  res <- as.matrix(fit$residuals)
  cov <- crossprod(res) / max(1, nrow(x) - fit$rank)
  # A floor on the variances keeps a group whose rows share a value finite.
  cov <- cov + diag(1e-9 * pmax(diag(cov), 1e-300), ncol(x))
  list(coef = coef, cov = cov)
}

gaussian_log_density <- function(x, mean, cov) {
  r <- tryCatch(chol(cov), error = function(e) NULL)
  if (is.null(r)) {
    return(rep(-Inf, nrow(x)))
  }
  z <- backsolve(r, t(x - mean), transpose = TRUE)
  -0.5 * colSums(z^2) - sum(log(diag(r))) - 0.5 * ncol(x) * log(2 * pi)
}

# What the choice of one column says, for velmora_columns()'s note.
category_choice_note <- function(score) {
  if (!is.null(score$tie)) {
    return(paste0("read as categories: \"", score$tie, "\" nearly decides ",
                  "them, and draws keep that rule"))
  }
  if (!is.finite(score$gain)) {
    return("read as a count: too few complete rows to weigh it as categories")
  }
  shown <- sprintf("%+.3f nats a row (se %.3f) on held-out rows",
                   score$gain, if (is.finite(score$se)) score$se else 0)
  if (isTRUE(score$chosen)) {
    paste0("read as categories: they gain ", shown, " over a count")
  } else {
    paste0("read as a count: categories would gain ", shown,
           ", below the bar of ", category_min_gain, " and twice the se")
  }
}
