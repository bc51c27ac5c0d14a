# The first fill of a table with holes, from which the first fit of data
# augmentation starts.
#
# A category filled from its column's observed values alone starts the chain
# with no link to the measurements; each refit on draws from a model that
# has lost the link draws the category as loosely again, and on iris with
# 40% of cells missing Species came back wrong in half the rows. So every
# hole is filled by a few sweeps of simple conditional models, each column
# given all the others as last filled: a linear regression with Gaussian
# noise for a number, a Gaussian class model (one mean per level, a pooled
# covariance) for a category. Draws rather than predictions, so that the
# fill keeps the spread the first fit learns from.

holes_start_sweeps <- 5L
# Ridge added to the predictors' covariance, as a share of its mean
# variance: keeps collinear or constant predictors solvable.
holes_start_ridge <- 1e-4

# `filled` (a copy of `x` whose holes hold column draws) with the holes of
# its plain numeric and categorical columns drawn again, column after
# column for holes_start_sweeps sweeps, from simple models of each given
# the others. Other columns (dates, times) keep their column draws. Whole
# numbers are rounded, other numbers moved to the grid their observed
# values were recorded on, if any, and every drawn number is kept within
# its column's observed range.
holes_chained_start <- function(filled, x, miss) {
  was_df <- is.data.frame(x)
  df <- if (was_df) filled else as.data.frame(filled, stringsAsFactors = FALSE)
  kinds <- vapply(df, holes_start_kind, character(1))
  use <- which(kinds != "other")
  todo <- intersect(use, which(colSums(miss) > 0L))
  if (length(use) < 2L || !length(todo)) {
    return(filled)
  }
  for (sweep in seq_len(holes_start_sweeps)) {
    for (j in todo) {
      design <- holes_start_design(df, setdiff(use, j), kinds)
      holes <- miss[, j]
      value <- if (kinds[[j]] == "number") {
        holes_start_number(df[[j]], design, holes)
      } else {
        holes_start_category(df[[j]], design, holes)
      }
      df[[j]][holes] <- value
    }
  }
  if (was_df) df else {
    out <- as.matrix(df)
    dimnames(out) <- dimnames(filled)
    out
  }
}

holes_start_kind <- function(v) {
  if (is.numeric(v) && !is.object(v)) "number"
  else if (is.factor(v) || is.character(v) || is.logical(v)) "category"
  else "other"
}

# The predictors: numbers standardised, categories as indicators of all
# levels but the first, and an intercept.
holes_start_design <- function(df, cols, kinds) {
  parts <- lapply(cols, function(j) {
    v <- df[[j]]
    if (kinds[[j]] == "number") {
      v <- as.double(v)
      s <- stats::sd(v)
      matrix((v - mean(v)) / if (is.finite(s) && s > 0) s else 1)
    } else {
      f <- factor(v)
      if (nlevels(f) < 2L) return(NULL)
      stats::model.matrix(~ f)[, -1L, drop = FALSE]
    }
  })
  cbind(1, do.call(cbind, parts))
}

holes_start_solve <- function(a, b) {
  k <- ncol(a)
  ridge <- holes_start_ridge * mean(diag(a)) + 1e-12
  diag(a) <- diag(a) + c(0, rep(ridge, k - 1L))
  solve(a, b)
}

holes_start_number <- function(v, design, holes) {
  y <- as.double(v)
  seen <- !holes
  xs <- design[seen, , drop = FALSE]
  beta <- holes_start_solve(crossprod(xs), crossprod(xs, y[seen]))
  res <- y[seen] - drop(xs %*% beta)
  sigma <- sqrt(sum(res^2) / max(1, sum(seen) - ncol(xs)))
  out <- drop(design[holes, , drop = FALSE] %*% beta) + sigma * stats::rnorm(sum(holes))
  range <- range(y[seen])
  out <- pmin(pmax(out, range[1L]), range[2L])
  if (is.integer(v)) {
    return(as.integer(round(out)))
  }
  holes_start_on_grid(out, y[seen])
}

# `out` moved to the nearest point of the grid `seen` was recorded on, if
# any: a fill off the grid hides it from the fit, which then takes the
# column's ties as spikes rather than as values rounded to the grid (iris,
# recorded to 0.1, lost its grid in every fit with holes).
holes_start_on_grid <- function(out, seen) {
  grid <- find_grid(seen)$grid
  if (is.null(grid) || !length(out)) {
    return(out)
  }
  k <- round((out - grid$origin) / grid$step)
  lo <- ceiling((min(seen) - grid$origin) / grid$step - 1e-6)
  hi <- floor((max(seen) - grid$origin) / grid$step + 1e-6)
  grid$origin + pmin(pmax(k, lo), hi) * grid$step
}

holes_start_category <- function(v, design, holes) {
  f <- factor(v)
  seen <- !holes
  lev <- levels(droplevels(f[seen]))
  if (length(lev) < 2L) {
    return(holes_start_as(rep(lev[1L], sum(holes)), v))
  }
  z <- design[, -1L, drop = FALSE]
  if (!ncol(z)) {
    pick <- sample(lev, sum(holes), replace = TRUE, prob = tabulate(f[seen])[match(lev, levels(f))])
    return(holes_start_as(pick, v))
  }
  fs <- factor(f[seen], levels = lev)
  zs <- z[seen, , drop = FALSE]
  means <- rowsum(zs, fs) / as.vector(table(fs))
  within <- zs - means[as.integer(fs), , drop = FALSE]
  pooled <- crossprod(within) / max(1, nrow(zs) - length(lev))
  pooled <- pooled + diag(holes_start_ridge * mean(diag(pooled)) + 1e-8, ncol(z))
  inv_means <- solve(pooled, t(means))
  zh <- z[holes, , drop = FALSE]
  prior <- log(as.vector(table(fs)) / length(fs))
  score <- zh %*% inv_means -
    matrix(0.5 * colSums(t(means) * inv_means) - prior, nrow(zh), length(lev), byrow = TRUE)
  p <- exp(score - apply(score, 1L, max))
  u <- stats::runif(nrow(p)) * rowSums(p)
  cum <- p %*% upper.tri(diag(length(lev)), diag = TRUE)
  pick <- lev[pmin(1L + rowSums(u > cum), length(lev))]
  holes_start_as(pick, v)
}

# Level names back in the class of column `v`.
holes_start_as <- function(pick, v) {
  if (is.factor(v)) pick else if (is.logical(v)) as.logical(pick) else pick
}
