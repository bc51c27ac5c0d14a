# The mixture base step: a Gaussian mixture over the continuous, unbounded
# variables, used as a map onto the unit cube. The trees then only have to
# model what the mixture misses, and a mixture follows curved or multi-modal
# mass that axis-aligned boxes need many splits for.
#
# The map is the mixture's Rosenblatt transform. With the covariance of
# component g factored as L_g L_g' (L_g lower triangular) and
#   e_g = L_g^-1 (x - mu_g),
# e_gj is the j-th variable standardised by its conditional mean and sd given
# the variables before it, under component g. So, for each variable j in turn,
#   u_j = sum_g w_gj(x_<j) H(e_gj),
# where w_gj are the component weights given the earlier variables (prior
# weight times the component's density of x_<j, normalised), and H is the
# standard normal CDF. The log |Jacobian| of the whole map is the mixture's
# log density. Everything runs in log form: the weights and both tails of
# u_j are log-sum-exps over the components, so that u_j near 0 and near 1
# keep their precision.
#
# Tails. A Gaussian log density overflows to -Inf once the quadratic form
# does (|x| near 1e154 over the scale), and the normal CDF is exactly 0 or 1
# long before. Every finite point must keep a finite log density, so the
# standard density h that H integrates is the standard normal within
# |e| <= mixture_radius and, beyond, a power tail
#   h(e) = dnorm(r) * (1 + (|e| - r) / b)^-2,   b = pnorm(-r) / dnorm(r),
# continuous at r and holding exactly the normal tail mass pnorm(-r), so h
# still integrates to one. With r = 8 the change touches 6e-16 of each
# component's mass per variable: the base is the fitted mixture to within
# rounding, with tails whose log decays like -2 log|e| and stays finite for
# every finite x. Where e itself overflows, its logarithm is carried instead.
# The unit coordinates are clamped to [2^-53, 1 - 2^-53] (the largest
# double below 1 and its mirror image), so they lie in (0, 1); the log
# density is not clamped. The inverse clamps its input the same way, so it
# returns finite points for 0 and 1 too.
#
# The part is stored as plain numbers: `columns` (positions of its
# variables), `weights` (length G), `means` (G x k) and `chol` (a list of G
# lower-triangular k x k factors of the covariances). The inverse factors
# are recomputed on use: they cost G k^3 and a stored copy could disagree.
#
# Conditioned on the categorical columns. Where the model has factor,
# character or logical columns, the part may also hold `by` (their
# positions) and `groups`: one list(codes, weights, means, chol) per
# combination of their level codes (in data units: level k of a factor is k,
# FALSE 0, TRUE 1) that had enough rows, with a mixture fitted to those rows
# (blended with the pooled one when they are few, see
# mixture_pooled_share()). A row is mapped by the mixture of its
# combination, read from the cell its categorical values fall in, and by the
# pooled mixture (the part's own `weights`, `means` and `chol`) when its
# combination has no group. The
# density is then p(c) f_c(x): the trees, or the table part, give p(c), and
# each class keeps its own continuous mass. Boxes cannot carry that link:
# fitted to the category's coordinate and the pooled mixture's, they leave
# most of the mass of every class where the pooled mixture put it.

#' @importFrom mclust mclustBIC hcVVV hcEII
NULL

mixture_unit_edge <- 2^-53

# Covariance models among which BIC chooses, with the number of components:
# one covariance matrix shared by all components (EEE) or one free matrix
# per component (VVV). On a small sample the shared matrix spends far fewer
# parameters and is often chosen (two or more clusters of one shape); on a
# large one VVV nearly always is, and EEE would only cost an EM run per
# number of components: above `mixture_models_max_rows` rows VVV alone is
# fitted. The models in between (shared shape, volume or orientation) need
# iterative M-steps that cost several times more, and on the accuracy
# benchmark's sets they seldom won by BIC and then not on held-out rows.
# One variable has equal ("E") or free ("V") variances.
mixture_models <- c("EEE", "VVV")

# Fits the mixture to the columns `columns` of the numeric matrix `x` (data
# units, finite). At most `max_rows` rows are used, drawn without
# replacement with the current random number stream, as the rest of the fit
# is, as is the subset that starts the EM runs. The number of components is
# chosen by BIC among `G` and the covariance model among `models` (NULL: the
# defaults above for the number of rows and variables).
fit_mixture_part <- function(x, columns, max_rows = mixture_max_rows, G = 1:9,
                             models = NULL) {
  fit_mixture(x, columns, max_rows, G, models)$part
}

# fit_mixture_part(), with the covariance model and number of components
# chosen: list(part, model, G), where model and G are NA when no mixture
# could be fitted and the part is one Gaussian with the sample moments.
fit_mixture <- function(x, columns, max_rows = mixture_max_rows, G = 1:9,
                        models = NULL) {
  columns <- as.integer(columns)
  max_rows <- check_whole(max_rows, "max_rows", 2L)
  if (!is.numeric(G) || length(G) < 1L || anyNA(G) || any(G < 1) ||
      any(G != round(G))) {
    abort("`G` must be a vector of whole numbers >= 1, not ", describe_value(G), ".")
  }
  xs <- unname(x[, columns, drop = FALSE])
  storage.mode(xs) <- "double"
  check_finite(xs, "x")
  n <- nrow(xs)
  k <- ncol(xs)
  if (n < 2L) {
    abort("`x` has ", n, " row", if (n != 1L) "s", "; the mixture base needs at least 2.")
  }
  if (n > max_rows) {
    xs <- xs[sort(sample.int(n, max_rows)), , drop = FALSE]
    n <- max_rows
  }
  if (is.null(models)) {
    models <- if (k == 1L) c("E", "V") else if (n > mixture_models_max_rows) "VVV" else mixture_models
  }
  start <- if (n > mixture_hc_rows) sort(sample.int(n, mixture_hc_rows))
  scale2 <- apply(xs, 2L, stats::var)
  scale2[!(scale2 > 0)] <- 1
  G <- sort(unique(as.integer(G)))
  choice <- mixture_choice_on_rows(xs, G, models)
  if (!is.null(choice)) {
    G <- choice$G
    models <- choice$model
  }
  fit <- mixture_by_bic(xs, G, models, start)
  model <- NA_character_
  g <- NA_integer_
  if (is.null(fit)) {
    # No mixture could be fitted (too few rows, or degenerate columns): one
    # Gaussian with the sample moments.
    weights <- 1
    means <- matrix(colMeans(xs), 1L)
    sigma <- array(stats::cov(xs), c(k, k, 1L))
  } else {
    p <- fit$parameters
    g <- fit$G
    model <- fit$model
    weights <- as.double(p$pro)
    if (length(weights) != g) weights <- rep(1 / g, g)
    means <- t(matrix(as.double(p$mean), k, g))
    sigma <- if (k == 1L) {
      array(rep_len(as.double(p$variance$sigmasq), g), c(1L, 1L, g))
    } else {
      array(as.double(p$variance$sigma), c(k, k, g))
    }
  }
  ridge <- diag(mixture_ridge * scale2, k)
  chol <- lapply(seq_len(dim(sigma)[3L]), function(i) {
    s <- sigma[, , i]
    s <- (s + t(s)) / 2 + ridge
    unname(t(base::chol(s)))
  })
  part <- list(
    type = "mixture",
    columns = columns,
    weights = weights / sum(weights),
    means = unname(means),
    chol = chol
  )
  list(part = part, model = model, G = g)
}

# The number of components and covariance model for the rows `xs`, chosen
# among `G` and `models` on `mixture_choice_rows` of them drawn at random:
# list(G, model), or NULL where there is nothing to choose, the rows are
# few enough to choose on all of them, or one variable (whose EM is cheap)
# is mapped. On a table whose high-order mixtures crawl to convergence (a
# few hundred EM steps at 7 to 9 components on the mixed54 table of
# bench/speed.R), the runs on all rows of every candidate were most of a
# fit; the runs on a sample cost a fraction of that, and only the chosen
# candidate is then fitted to all rows. BIC's penalty grows with the rows, and on fewer rows it would pick
# fewer components than it would on all, so each candidate is scored by the
# BIC it would have on all rows: its log-likelihood per sampled row, less
# the optimism of fitting its p parameters to those rows (p / 2 in all),
# carried to the n rows, which then regain that optimism:
#   l_n = (n / m) (l_m - p / 2) + p / 2.
mixture_choice_on_rows <- function(xs, G, models) {
  n <- nrow(xs)
  m <- mixture_choice_rows
  if (ncol(xs) == 1L || n <= m || length(G) * length(models) < 2L) {
    return(NULL)
  }
  sub <- xs[sort(sample.int(n, m)), , drop = FALSE]
  start <- if (m > mixture_hc_rows) sort(sample.int(m, mixture_hc_rows))
  chosen <- mixture_by_bic(sub, G, models, start, n_for = n)
  if (is.null(chosen)) NULL else list(G = chosen$G, model = chosen$model)
}

# The EM fit of best BIC among the covariance models `models` and numbers of
# components `G`, as mclust's Mclust() finds it: each number of components
# starts from the cut of one hierarchical clustering of the rows `start`
# (NULL: all), the model-based one Mclust() uses. One variable is left to
# Mclust() itself. Returns list(parameters, G, model), model
# being the candidate's name (with one component mclust reports it as
# "XXX" and the like); NULL when no candidate could be fitted. Unless the
# shortened runs misjudge which candidates lead, the result is Mclust()'s,
# which would moreover run the chosen candidate's EM a second time. With
# `n_for` above the rows of `xs`, each candidate is scored by the BIC it
# would have on that many rows (see mixture_choice_on_rows()).
mixture_by_bic <- function(xs, G, models, start, n_for = nrow(xs)) {
  n <- nrow(xs)
  k <- ncol(xs)
  G <- G[G <= n]
  if (k == 1L) {
    return(mixture_by_mclust(xs, G, models, start))
  }
  sub <- if (is.null(start)) xs else xs[start, , drop = FALSE]
  attempt <- function(code) tryCatch(code, error = function(e) NULL)
  pairs <- NULL
  if (any(G > 1L)) {
    pairs <- attempt(mclust::hc(
      sub, modelName = if (nrow(sub) > k) "VVV" else "EII", use = "SVD"
    ))
    if (is.null(pairs)) G <- G[G == 1L]
  }
  cuts <- if (any(G > 1L)) mclust::hclass(pairs, G[G > 1L])
  score <- function(fit, g, m) {
    loglik <- if (is.null(fit)) NA_real_ else as.double(fit$loglik)
    if (length(loglik) != 1L || !is.finite(loglik)) {
      return(NA_real_)
    }
    if (n_for > n) {
      p <- mclust::nMclustParams(m, k, g)
      loglik <- n_for / n * (loglik - p / 2) + p / 2
    }
    mclust::bic(modelName = m, loglik = loglik, n = n_for, d = k, G = g)
  }
  rough <- mclust::emControl(tol = c(mixture_rough_tol, sqrt(.Machine$double.eps)))
  found <- list()
  for (g in G) {
    z <- NULL
    if (g > 1L) {
      cl <- cuts[, as.character(g)]
      # The membership matrix of the cut, as mclust::unmap() builds it (at a
      # tenth of its cost, which counts over many small fits).
      z <- matrix(0, length(cl), max(cl))
      z[cbind(seq_along(cl), cl)] <- 1
    }
    for (m in models) {
      fit <- attempt(if (g == 1L) {
        mclust_step("mvn", mvn_name(m))(xs, warn = FALSE)
      } else {
        z_all <- z
        if (!is.null(start)) {
          # The subset's partition, extended to all rows by one E-step.
          ms <- mclust_step("mstep", m)(sub, z = z, warn = FALSE)
          z_all <- mclust_step("estep", m)(xs, parameters = ms$parameters, warn = FALSE)$z
        }
        mclust_step("me", m)(xs, z = z_all, control = rough, warn = FALSE)
      })
      b <- score(fit, g, m)
      if (is.finite(b)) {
        found[[length(found) + 1L]] <- list(fit = fit, G = as.integer(g), model = m, bic = b)
      }
    }
  }
  if (!length(found)) {
    return(NULL)
  }
  # The leading candidates run on to mclust's own tolerance. EM is the same
  # sequence of steps whether it stops and resumes or not, so each ends
  # where mclust's own run of it would.
  bics <- vapply(found, function(f) f$bic, numeric(1))
  best <- NULL
  for (f in found[order(-bics)[seq_len(min(length(found), mixture_refine))]]) {
    if (f$G > 1L) {
      more <- attempt(mclust_step("me", f$model)(xs, z = f$fit$z, warn = FALSE))
      b <- score(more, f$G, f$model)
      if (is.finite(b)) {
        f$fit <- more
        f$bic <- b
      }
    }
    if (is.null(best) || f$bic > best$bic) best <- f
  }
  fit <- best$fit
  if (best$G > 1L &&
      sum((fit$parameters$pro - colMeans(fit$z))^2) > sqrt(.Machine$double.eps)) {
    # As Mclust() does: where the weights stopped short of the final
    # memberships, the parameters of one more M-step from them.
    ms <- attempt(mclust_step("mstep", best$model)(xs, z = fit$z, warn = FALSE))
    if (!is.null(ms) && isTRUE(attr(ms, "returnCode") == 0)) {
      fit$parameters <- ms$parameters
    }
  }
  list(parameters = fit$parameters, G = best$G, model = best$model)
}

# mclust's function for one step (`step` "me", "mstep", "estep" or "mvn")
# under one covariance model. Its generic versions find these by name from
# the caller's frame, so they are called directly here. (The clustering,
# called through mclust::hc(), finds hcVVV and hcEII among the imports.)
mclust_step <- function(step, model) {
  getExportedValue("mclust", paste0(step, model))
}

# The one-component model that mclust fits for `model`: spherical, diagonal
# or full.
mvn_name <- function(model) {
  if (model %in% c("E", "V")) {
    "X"
  } else if (model %in% c("EII", "VII")) {
    "XII"
  } else if (model %in% c("EEI", "VEI", "EVI", "VVI")) {
    "XXI"
  } else {
    "XXX"
  }
}

# mixture_by_bic() through Mclust(), which starts one variable from its
# quantiles.
mixture_by_mclust <- function(xs, G, models, start) {
  fit <- tryCatch(
    mclust::Mclust(xs, G = G, modelNames = models,
                   initialization = list(subset = start),
                   verbose = FALSE, warn = FALSE),
    error = function(e) NULL
  )
  if (is.null(fit)) {
    return(NULL)
  }
  g <- as.integer(fit$G)
  bic <- fit$BIC[as.character(g), , drop = FALSE]
  list(parameters = fit$parameters, G = g,
       model = colnames(bic)[which.max(bic[1L, ])])
}

# TRUE, or a sentence naming what is wrong with a stored mixture part for
# `d` variables. Looks only at types and values.
check_mixture_part <- function(part, d) {
  if (!is.list(part) || is.object(part)) {
    return("the mixture base must be a plain list")
  }
  if (!identical(part$type, "mixture")) {
    return("the mixture base must have type \"mixture\"")
  }
  cols <- part$columns
  k <- length(cols)
  if (k < 1L || !mixture_numbers(cols) || any(cols != round(cols)) ||
      !all(cols %in% seq_len(d)) || anyDuplicated(cols)) {
    return(paste0(
      "the mixture base `columns` must be distinct positions among the ",
      d, " variables"
    ))
  }
  why <- check_mixture_params(part, k, "the mixture base")
  if (!isTRUE(why) || (is.null(part$by) && is.null(part$groups))) {
    return(why)
  }
  check_mixture_groups(part, d)
}

mixture_numbers <- function(v) is.numeric(v) && !is.object(v) && all(is.finite(v))

# The `by` columns and `groups` of a conditioned part: TRUE or a sentence.
check_mixture_groups <- function(part, d) {
  by <- part$by
  m <- length(by)
  if (m < 1L || !mixture_numbers(by) || any(by != round(by)) ||
      !all(by %in% seq_len(d)) || anyDuplicated(by) ||
      any(by %in% part$columns)) {
    return(paste0(
      "the mixture base `by` must be distinct positions among the ", d,
      " variables, none of them in `columns`"
    ))
  }
  groups <- part$groups
  if (!is.list(groups) || is.object(groups) || !length(groups) ||
      !is.null(names(groups))) {
    return("the mixture base `groups` must be a non-empty unnamed list of groups")
  }
  seen <- character()
  for (g in seq_along(groups)) {
    group <- groups[[g]]
    what <- sprintf("the mixture base group %d", g)
    if (!is.list(group) || is.object(group)) {
      return(paste0(what, " must be a plain list"))
    }
    codes <- group$codes
    if (length(codes) != m || !mixture_numbers(codes) || any(codes != round(codes))) {
      return(sprintf("%s `codes` must be %d whole numbers, one per `by` column", what, m))
    }
    key <- paste(codes, collapse = " ")
    if (key %in% seen) {
      return(paste0(what, " repeats the `codes` of an earlier group"))
    }
    seen <- c(seen, key)
    why <- check_mixture_params(group, length(part$columns), what)
    if (!isTRUE(why)) {
      return(why)
    }
  }
  TRUE
}

# The `weights`, `means` and `chol` of one mixture of k variables, named
# `what` in the sentence returned when they are not valid.
check_mixture_params <- function(params, k, what) {
  numbers <- mixture_numbers
  w <- params$weights
  g <- length(w)
  if (g < 1L || !numbers(w) || any(w <= 0) || abs(sum(w) - 1) > 1e-8) {
    return(paste0(what, " `weights` must be positive numbers summing to 1"))
  }
  m <- params$means
  if (!numbers(m) || !is.matrix(m) || !identical(dim(m), c(g, k))) {
    return(sprintf(
      "%s `means` must be a finite %d x %d matrix", what, g, k
    ))
  }
  ch <- params$chol
  if (!is.list(ch) || is.object(ch) || length(ch) != g) {
    return(sprintf(
      "%s `chol` must be a list of %d covariance factors", what, g
    ))
  }
  for (i in seq_len(g)) {
    l <- ch[[i]]
    ok <- numbers(l) && is.matrix(l) && identical(dim(l), c(k, k)) &&
      all(l[upper.tri(l)] == 0) && all(diag(l) > 0)
    if (ok) {
      # A factor can be positive definite in exact arithmetic yet too badly
      # scaled for its inverse to be a double.
      ok <- all(is.finite(forwardsolve(l, diag(k))))
    }
    if (!isTRUE(ok)) {
      return(sprintf(
        paste0(
          "%s `chol` factor %d must be a finite %d x %d ",
          "lower-triangular matrix with a positive diagonal"
        ),
        what, i, k, k
      ))
    }
  }
  TRUE
}

# Coordinate names the trees see: the mixture's unit coordinates replace
# its variables.
mixture_coord_names <- function(var_names, part) {
  var_names[part$columns] <- paste0("M", seq_along(part$columns))
  var_names
}

# Data units to unit coordinates on the part's columns; other columns pass
# through. `log_det` is the mixture's log density at each row (-Inf for a
# row with an infinite value, NA for one with a missing value).
mixture_forward <- function(x, part) {
  cols <- part$columns
  runs <- mixture_runs(x, part)
  if (!is.null(runs)) {
    # The points of the rule over a row's cells follow one another and move
    # only the columns on cells: a run of them that holds the same values
    # on the mixture's columns, and falls in the same levels, maps alike.
    # Every row's map is its own arithmetic, so mapping the first of each
    # run gives each row the values it would get on its own.
    first <- mixture_forward(x[runs$first, , drop = FALSE], part)
    x[, cols] <- first$z[runs$of, cols, drop = FALSE]
    return(list(z = x, log_det = first$log_det[runs$of]))
  }
  xs <- x[, cols, drop = FALSE]
  n <- nrow(xs)
  sets <- mixture_row_sets(x, part)
  if (length(sets) == 1L && length(sets[[1L]]$rows) == n && n > 0L &&
      n <= mixture_block_rows) {
    # One mixture for every row, and one block: its map is the whole of it.
    out <- mixture_forward_block(xs, mixture_factors(sets[[1L]]$params,
                                                     length(cols)))
    x[, cols] <- out$u
    return(list(z = x, log_det = out$log_det))
  }
  u <- matrix(NA_real_, n, length(cols))
  log_det <- rep(NA_real_, n)
  for (set in sets) {
    fac <- mixture_factors(set$params, length(cols))
    for (rows in mixture_blocks(length(set$rows))) {
      rows <- set$rows[rows]
      out <- mixture_forward_block(xs[rows, , drop = FALSE], fac)
      u[rows, ] <- out$u
      log_det[rows] <- out$log_det
    }
  }
  x[, cols] <- u
  list(z = x, log_det = log_det)
}

# The runs of consecutive rows of `x` equal on the part's columns and in the
# cells of its `by` columns: list(first, of), the first row of every run and
# the run of every row; NULL when fewer than half the rows would be saved,
# so that rows of a table (which seldom repeat) go the direct way.
mixture_runs <- function(x, part) {
  n <- nrow(x)
  if (n < 4L) {
    return(NULL)
  }
  # A row repeats the one before only where its first column does: when
  # fewer than half the rows repeat there, the runs cannot save half.
  first <- x[, part$columns[1L]]
  if (sum(first[-1L] == first[-n], na.rm = TRUE) < n / 2) {
    return(NULL)
  }
  keys <- x[, part$columns, drop = FALSE]
  if (length(part$by)) {
    keys <- cbind(keys, floor(x[, part$by, drop = FALSE] + 0.5))
  }
  same <- rowSums(keys[-1L, , drop = FALSE] != keys[-n, , drop = FALSE]) == 0
  same[is.na(same)] <- FALSE
  starts <- c(TRUE, !same)
  if (sum(starts) > n / 2) {
    return(NULL)
  }
  list(first = which(starts), of = cumsum(starts))
}

# Unit coordinates back to data units on the part's columns, solving one
# variable at a time given the ones before it.
# The categorical columns of a conditioned part must already be back in data
# units: invert_base() undoes the parts in reverse order, and a table part
# comes after the mixture.
mixture_inverse <- function(z, part) {
  cols <- part$columns
  us <- z[, cols, drop = FALSE]
  xs <- matrix(NA_real_, nrow(us), length(cols))
  for (set in mixture_row_sets(z, part)) {
    fac <- mixture_factors(set$params, length(cols))
    for (rows in mixture_blocks(length(set$rows))) {
      rows <- set$rows[rows]
      xs[rows, ] <- mixture_inverse_block(us[rows, , drop = FALSE], fac)
    }
  }
  z[, cols] <- xs
  z
}

# The rows of `x` (data units on the part's `by` columns) grouped by the
# mixture that maps them: list(rows, params) per mixture used, params being
# the part itself for the pooled mixture or one of its groups. A part
# without groups maps every row with its own mixture.
mixture_row_sets <- function(x, part) {
  n <- nrow(x)
  if (!length(part$groups)) {
    return(list(list(rows = seq_len(n), params = part)))
  }
  which_group <- mixture_row_groups(x, part)
  lapply(sort(unique(which_group)), function(g) {
    list(rows = which(which_group == g),
         params = if (g == 0L) part else part$groups[[g]])
  })
}

# The group of every row (0: the pooled mixture), from the cells its
# categorical values fall in. Coded columns have cells of width 1 centred on
# the level codes, so the cell of a value v is floor(v + 1/2), as
# cell_centre() reads it: a value spread inside its cell at fit time, or a
# point of the rule over the cell in predict(), finds its level. Missing or
# infinite values find none, and fall to the pooled mixture.
mixture_row_groups <- function(x, part) {
  codes <- floor(x[, part$by, drop = FALSE] + 0.5)
  out <- integer(nrow(x))
  k <- length(part$by)
  for (g in seq_along(part$groups)) {
    hit <- rowSums(codes == rep(part$groups[[g]]$codes, each = nrow(codes)),
                   na.rm = TRUE) == k
    out[hit & out == 0L] <- g
  }
  out
}

# Rows a combination of categorical levels needs, per mapped variable, for a
# mixture of its own; fewer, and it is mapped by the pooled mixture. Measured
# in bench/by_category.R against 3 and 10: at 10, the species of 80% of iris
# (about 40 rows each, 4 variables) mostly fell short and kept the pooled
# mixture (held-out -2.34 nats per row against -1.88); at 3, birthwt's
# groups of 9 to 15 rows lost held-out density to the pooled mixture.

# The groups of a conditioned mixture part: for every combination of the
# level codes of the columns `by` that has at least `mixture_group_rows`
# rows per variable in `x` (data units, values spread in their cells), the
# mixture fitted to those rows by fit_mixture(). Groups come in the order of
# their codes (first column slowest). A combination in which a variable
# barely varies is left to the pooled mixture: its own would be a spike.
# Where the largest combinations keep none, the smaller are not fitted (see
# mixture_group_probe()). The part is returned unchanged when `by` is empty or no combination qualifies,
# so that a model without categorical columns is the same as before.
condition_mixture_part <- function(part, x, by, chosen = NULL) {
  fit_mixture_groups(part, x, by, chosen)$part
}

# condition_mixture_part() with the choice of every group kept:
# list(part, chosen), `chosen` being one list(codes, G, model) per group,
# as fit_mixture() chose them (model NA: one Gaussian). Given such a list as
# `chosen`, only those combinations are fitted, each with its covariance
# model and number of components alone: the folds of "auto" refit the
# groups chosen on all rows, as they do the pooled mixture.
fit_mixture_groups <- function(part, x, by, chosen = NULL) {
  by <- as.integer(by)
  if (!length(by)) {
    return(list(part = part, chosen = list()))
  }
  cols <- part$columns
  k <- length(cols)
  codes <- floor(x[, by, drop = FALSE] + 0.5)
  ok <- rowSums(!is.finite(codes)) == 0 & rowSums(!is.finite(x[, cols, drop = FALSE])) == 0
  keys <- unique(codes[ok, , drop = FALSE])
  keys <- keys[do.call(order, unname(as.data.frame(keys))), , drop = FALSE]
  pooled_var <- apply(x[ok, cols, drop = FALSE], 2L, stats::var)
  chosen_keys <- vapply(chosen, function(g) paste(g$codes, collapse = " "), "")
  # The combinations that qualify for a mixture of their own, with their rows.
  candidates <- list()
  for (i in seq_len(nrow(keys))) {
    key <- as.integer(keys[i, ])
    pick <- match(paste(key, collapse = " "), chosen_keys)
    if (!is.null(chosen) && is.na(pick)) next
    rows <- which(ok & rowSums(codes == rep(keys[i, ], each = nrow(codes))) == length(by))
    if (length(rows) < max(2, mixture_group_rows * k)) next
    v <- apply(x[rows, cols, drop = FALSE], 2L, stats::var)
    if (any(!(v > mixture_group_min_var * pooled_var))) next
    candidates[[length(candidates) + 1L]] <- list(key = key, pick = pick, rows = rows)
  }
  fit_group <- function(cand) {
    rows <- cand$rows
    xs <- x[rows, cols, drop = FALSE]
    own <- if (is.null(chosen)) {
      fit_mixture(x[rows, , drop = FALSE], cols)
    } else {
      fit_mixture_like(x[rows, , drop = FALSE], cols, chosen[[cand$pick]])
    }
    if (!mixture_group_pays(own, part, xs)) {
      return(NULL)
    }
    share <- mixture_pooled_share(own, part, xs)
    if (share >= mixture_max_pooled_share) {
      return(NULL)
    }
    list(group = c(list(codes = cand$key), mixture_with_pooled(own$part, part, share)),
         kept = list(codes = cand$key, G = own$G, model = own$model))
  }
  fitted <- vector("list", length(candidates))
  done <- logical(length(candidates))
  probe <- mixture_group_probe(candidates, is.null(chosen))
  for (i in probe) {
    fitted[i] <- list(fit_group(candidates[[i]]))
    done[i] <- TRUE
  }
  if (length(probe) && all(vapply(fitted[probe], is.null, logical(1)))) {
    # The largest combinations could not beat the pooled mixture, and the
    # smaller ones have less to pay its parameters with.
    done[] <- TRUE
  }
  for (i in which(!done)) fitted[i] <- list(fit_group(candidates[[i]]))
  fitted <- fitted[!vapply(fitted, is.null, logical(1))]
  groups <- lapply(fitted, function(f) f$group)
  kept <- lapply(fitted, function(f) f$kept)
  if (length(groups)) {
    part$by <- by
    part$groups <- groups
  }
  list(part = part, chosen = kept)
}

# The positions among `candidates` (in the order of their codes) of the
# combinations fitted first to judge whether any pays: the
# `mixture_group_probes` largest. A mixture on more rows pays its parameters
# more easily, so where none of these beats the pooled one, the smaller
# combinations are not fitted. Empty (fit them all) when the groups refit a
# choice, or when there are few more than that, or when a probed
# combination has rows enough for its fit to draw random numbers (a row
# sample to start EM): fitting it out of turn would shift the stream.
mixture_group_probe <- function(candidates, choosing) {
  n <- vapply(candidates, function(cand) length(cand$rows), numeric(1))
  if (!choosing || length(n) <= 2L * mixture_group_probes) {
    return(integer())
  }
  probe <- order(-n, seq_along(n))[seq_len(mixture_group_probes)]
  if (max(n) > mixture_hc_rows) {
    return(integer())
  }
  sort(probe)
}

# fit_mixture() on the rows of `x` with the covariance model and number of
# components of `choice` (a fit_mixture() result or a group's record; model
# NA: one Gaussian).
fit_mixture_like <- function(x, columns, choice) {
  if (is.na(choice$model)) {
    fit_mixture(x, columns, G = 1L)
  } else {
    fit_mixture(x, columns, G = choice$G, models = choice$model)
  }
}

# A combination's mixture is its own, fitted to its rows, blended with the
# pooled one: (1 - s) f_own + s f_pooled, itself a Gaussian mixture whose
# components are both sets. A mixture fitted to a few dozen rows fits them
# closely and is too narrow for the next row of the same combination (on
# bench/by_category.R, birthwt's held-out rows lost up to 0.7 nats per row
# to groups of 15 to 30 rows without the blend); the pooled components
# widen it where its rows do not reach. The share s maximises the log
# density of each fifth of the group's rows under the own mixture refitted
# to the other four fifths (the same covariance model and number of
# components), blended with the pooled one; the fifths are every fifth row,
# so that no random number is drawn. From `mixture_shrink_rows` rows on the
# own mixture stands alone; at a share of `mixture_max_pooled_share` or more
# the combination keeps the pooled mixture alone.
mixture_pooled_share <- function(own, part, xs) {
  n <- nrow(xs)
  if (n >= mixture_shrink_rows) {
    return(0)
  }
  fold <- (seq_len(n) - 1L) %% 5L
  mine <- numeric(n)
  for (f in 0:4) {
    held <- which(fold == f)
    refit <- fit_mixture_like(xs[-held, , drop = FALSE], seq_len(ncol(xs)),
                              own)$part
    mine[held] <- mixture_log_density(xs[held, , drop = FALSE], refit)
  }
  pooled <- mixture_log_density(xs, part)
  if (!all(is.finite(pooled))) {
    return(0)
  }
  mine[!is.finite(mine)] <- -Inf
  best_blend_weight(mine, pooled)
}

# The mixture (1 - share) own + share pooled, as weights, means and chol.
mixture_with_pooled <- function(own, pooled, share) {
  if (share <= 0) {
    return(own[c("weights", "means", "chol")])
  }
  list(
    weights = c((1 - share) * own$weights, share * pooled$weights),
    means = rbind(own$means, pooled$means),
    chol = c(own$chol, pooled$chol)
  )
}

# Whether a combination's own mixture (`own`, a fit_mixture() result) beats
# the pooled `part` on its rows `xs` by BIC: its log-likelihood less half its
# parameters times log(rows) must exceed the pooled mixture's
# log-likelihood, which is charged nothing (its parameters are paid for by
# all rows). On a few dozen rows a mixture of several variables can chase
# noise that the pooled one averages out: without this test, Cars93's
# held-out rows in bench/by_category.R lost 0.6 nats each to groups of its
# origin and drive train, which differ little.
mixture_group_pays <- function(own, part, xs) {
  k <- ncol(xs)
  n_par <- if (is.na(own$model)) {
    k + k * (k + 1) / 2
  } else {
    mclust::nMclustParams(own$model, k, own$G)
  }
  pooled <- sum(mixture_log_density(xs, part))
  mine <- sum(mixture_log_density(xs, own$part))
  is.finite(mine) && mine - n_par / 2 * log(nrow(xs)) > pooled
}

# The log density of the mixture `params` (weights, means, chol) at the rows
# of `xs`, one column per variable of the mixture.
mixture_log_density <- function(xs, params) {
  fac <- mixture_factors(params, ncol(xs))
  out <- numeric(nrow(xs))
  for (rows in mixture_blocks(nrow(xs))) {
    out[rows] <- mixture_forward_block(xs[rows, , drop = FALSE], fac)$log_det
  }
  out
}

mixture_blocks <- function(n) {
  if (n == 0L) {
    return(list())
  }
  starts <- seq.int(1L, n, by = mixture_block_rows)
  lapply(starts, function(s) s:min(n, s + mixture_block_rows - 1L))
}

# What the transforms use of each component: its mean, the inverse factor,
# and the log of the conditional sds (the factor's diagonal).
#
# A predict() with cells maps several batches of points through the same
# mixture, so the factors of the last mixture asked for are kept and given
# again while the parameters are identical (bit for bit).
mixture_factors <- function(part, k = length(part$columns)) {
  params <- part[c("weights", "means", "chol")]
  if (identical(k, factor_memory$k) &&
      identical(params, factor_memory$params, num.eq = FALSE)) {
    return(factor_memory$factors)
  }
  factors <- build_mixture_factors(part, k)
  factor_memory$params <- params
  factor_memory$k <- k
  factor_memory$factors <- factors
  factors
}

factor_memory <- new.env(parent = emptyenv())

# Also kept: the inverse factors transposed, as the residuals multiply by
# them, the log sds as a matrix of one row per component, and the matrix of
# strictly-before sums of k variables.
build_mixture_factors <- function(part, k) {
  inv <- lapply(part$chol, function(l) forwardsolve(l, diag(k)))
  before <- matrix(0, k, k)
  before[upper.tri(before)] <- 1
  list(
    log_weights = log(part$weights),
    means = lapply(seq_along(part$weights), function(g) part$means[g, ]),
    inv = inv,
    inv_t = lapply(inv, t),
    log_sd = lapply(part$chol, function(l) log(diag(l))),
    log_sd_rows = do.call(rbind, lapply(part$chol, function(l) log(diag(l)))),
    sd = lapply(part$chol, diag),
    before = before
  )
}

# log(1 + (a - r) / b) for a = |e| > r; where a overflowed, `la` = log(a)
# gives it (the 1 and the r are then far below rounding).
tail_log_ratio <- function(a, la) {
  out <- log1p((a - mixture_radius) / mixture_tail_scale)
  big <- which(is.infinite(a))
  if (length(big)) out[big] <- la[big] - log(mixture_tail_scale)
  out
}

# Log of the standard density h at e; `la` holds log|e| where e overflowed.
std_log_density <- function(e, la = NULL) {
  out <- stats::dnorm(e, log = TRUE)
  far <- which(abs(e) > mixture_radius)
  if (length(far)) {
    out[far] <- stats::dnorm(mixture_radius, log = TRUE) -
      2 * tail_log_ratio(abs(e[far]), la[far])
  }
  out
}

# Log of H(e), the lower CDF of h; log(1 - H(e)) is std_log_cdf(-e).
std_log_cdf <- function(e, la = NULL) {
  out <- stats::pnorm(e, log.p = TRUE)
  low <- which(e < -mixture_radius)
  if (length(low)) {
    out[low] <- mixture_tail_log_mass - tail_log_ratio(-e[low], la[low])
  }
  high <- which(e > mixture_radius)
  if (length(high)) {
    out[high] <- log1p(-exp(
      mixture_tail_log_mass - tail_log_ratio(e[high], la[high])
    ))
  }
  out
}

# Inverse of H from log(p) for p <= 1/2 (lower side).
std_log_quantile_lower <- function(lp) {
  out <- stats::qnorm(lp, log.p = TRUE)
  far <- which(lp < mixture_tail_log_mass)
  if (length(far)) {
    out[far] <- -mixture_radius -
      mixture_tail_scale * expm1(mixture_tail_log_mass - lp[far])
  }
  out
}

# Standardised residuals of a block under component g, with log|e| where the
# residual overflows a double (the row is then scaled by a power of two
# before the product, which is exact).
# `big` are the rows holding such a value, the same for every component.
mixture_residuals <- function(xs, fac, g,
                              big = which(rowSums(abs(xs) > 1e100) > 0)) {
  mu <- fac$means[[g]]
  inv <- fac$inv[[g]]
  e <- (xs - rep(mu, each = nrow(xs))) %*% fac$inv_t[[g]]
  la <- NULL
  if (length(big)) {
    la <- matrix(0, nrow(e), ncol(e))
    xb <- xs[big, , drop = FALSE]
    # 2^-p rather than 1 / 2^p: 2^p overflows for values near the largest
    # double, 2^-p is still an exact (if subnormal) double.
    p <- ceiling(log2(pmax(apply(abs(xb), 1L, max), max(abs(mu)))))
    eb <- (xb * 2^-p - outer(2^-p, mu)) %*% t(inv)
    la[big, ] <- log(abs(eb)) + p * log(2)
    eb_full <- eb * 2^p
    eb_full[eb == 0] <- 0
    e[big, ] <- eb_full
  }
  list(e = e, la = la)
}

mixture_forward_block <- function(xs, fac) {
  n <- nrow(xs)
  k <- ncol(xs)
  # Most blocks hold nothing but finite values of a modest size: for them
  # one pass over the block stands for the checks of every row.
  clean <- all(is.finite(xs))
  bad <- infinite <- NULL
  if (!clean) {
    bad <- rowSums(!is.finite(xs)) > 0
    infinite <- bad & !rowSums(is.na(xs))
  }
  if (any(infinite)) {
    # The limit along the infinite coordinates: their unit coordinates go to
    # the edge; the density there is zero.
    xi <- xs[infinite, , drop = FALSE]
    xi[xi == Inf] <- .Machine$double.xmax
    xi[xi == -Inf] <- -.Machine$double.xmax
    xs[infinite, ] <- xi
  }
  # Strictly-before sums: column j of lh %*% before sums columns < j.
  before <- fac$before
  big <- if (clean && !any(abs(xs) > 1e100)) {
    integer(0)
  } else {
    which(rowSums(abs(xs) > 1e100) > 0)
  }
  G <- length(fac$inv)
  # The residuals of every component stacked, component after component,
  # so that each function of them is one call: they act value by value, and
  # every row has log|e| for all components or for none (`big`).
  la <- NULL
  if (length(big)) {
    rs <- lapply(seq_len(G), function(g) mixture_residuals(xs, fac, g, big))
    e <- do.call(rbind, lapply(rs, function(r) r$e))
    la <- do.call(rbind, lapply(rs, function(r) r$la))
  } else {
    e <- matrix(0, G * n, k)
    for (g in seq_len(G)) {
      e[(g - 1L) * n + seq_len(n), ] <-
        (xs - rep(fac$means[[g]], each = n)) %*% fac$inv_t[[g]]
    }
  }
  lh_all <- std_log_density(e, la) - rep(as.vector(fac$log_sd_rows), each = n)
  # One CDF call per residual: the smaller tail is known to full
  # precision, and the other side is one minus it.
  small_all <- std_log_cdf(-abs(e), la)
  other <- log1p(-exp(small_all))
  neg <- which(e < 0)
  low_all <- other
  low_all[neg] <- small_all[neg]
  small_all[neg] <- other[neg]
  # Per component: the prior of each variable given those before it, then
  # with it the lower and upper tails, and the joint density; stacked side
  # by side so that one log-sum-exp over the components takes all four.
  prior <- matrix(0, G * n, k)
  for (g in seq_len(G)) {
    rows <- (g - 1L) * n + seq_len(n)
    prior[rows, ] <- fac$log_weights[g] + lh_all[rows, , drop = FALSE] %*% before
  }
  terms <- cbind(prior, prior + low_all, prior + small_all,
                 prior[, k] + lh_all[, k])
  sums <- log_sum_exp_list(lapply(seq_len(G), function(g) {
    terms[(g - 1L) * n + seq_len(n), , drop = FALSE]
  }))
  norm <- sums[, seq_len(k), drop = FALSE]
  log_u <- sums[, k + seq_len(k), drop = FALSE] - norm
  log_v <- sums[, 2L * k + seq_len(k), drop = FALSE] - norm
  # Take u from whichever side is the smaller: it is the one known to full
  # relative precision.
  # (ifelse(log_u < log_v, exp(log_u), -expm1(log_v)), without its set-up.)
  lower_side <- log_u < log_v
  u <- -expm1(log_v)
  at <- which(lower_side)
  u[at] <- exp(log_u[at])
  u[is.na(lower_side)] <- NA_real_
  u <- pmin2(pmax2(u, mixture_unit_edge), 1 - mixture_unit_edge)
  dim(u) <- c(n, k)
  log_det <- sums[, 3L * k + 1L]
  if (!clean) {
    log_det[infinite] <- -Inf
    u[bad & !infinite, ] <- NA_real_
    log_det[bad & !infinite] <- NA_real_
  }
  list(u = u, log_det = log_det)
}

# Solves u_j = F_j(x_j | x_<j) for all rows at once, variable by variable.
# Each side of 1/2 is solved in the log of its own tail mass, which keeps
# relative precision far out. The root lies between the smallest and largest
# of the components' own quantiles (each component CDF is below u at the
# first and above it at the last, so is their weighted mean); Newton steps
# that leave the bracket are replaced by bisection, and the bracket shrinks
# at every step.
mixture_inverse_block <- function(us, fac) {
  n <- nrow(us)
  k <- ncol(us)
  G <- length(fac$inv)
  xs <- matrix(NA_real_, n, k)
  ok <- which(rowSums(is.na(us)) == 0)
  if (!length(ok)) {
    return(xs)
  }
  us <- pmin(pmax(us[ok, , drop = FALSE], mixture_unit_edge), 1 - mixture_unit_edge)
  m <- length(ok)
  x <- matrix(0, m, k)
  prior <- rep(list(numeric(m)), G)
  for (g in seq_len(G)) prior[[g]] <- prior[[g]] + fac$log_weights[g]
  for (j in seq_len(k)) {
    u <- us[, j]
    upper_side <- u > 0.5
    # Target: log of the tail mass on the side of u, and the sign that makes
    # the equation increasing in x.
    target <- ifelse(upper_side, log1p(-u), log(u))
    sgn <- ifelse(upper_side, -1, 1)
    q <- std_log_quantile_lower(target)
    q[upper_side] <- -q[upper_side]
    # e_g(x) = offset_g + x / sd_gj.
    offset <- vector("list", G)
    sdj <- vapply(fac$sd, `[`, numeric(1), j)
    qs <- vector("list", G)
    for (g in seq_len(G)) {
      inv <- fac$inv[[g]]
      mu <- fac$means[[g]]
      off <- -inv[j, j] * mu[j]
      if (j > 1L) {
        a <- seq_len(j - 1L)
        off <- off + sweep(x[, a, drop = FALSE], 2L, mu[a]) %*% inv[j, a]
      }
      offset[[g]] <- rep_len(as.vector(off), m)
      qs[[g]] <- sdj[g] * (q - offset[[g]])
    }
    lo <- Reduce(pmin, qs)
    hi <- Reduce(pmax, qs)
    norm <- log_sum_exp_list(prior)
    xj <- 0
    for (g in seq_len(G)) xj <- xj + exp(prior[[g]] - norm) * qs[[g]]
    xj <- pmin(pmax(xj, lo), hi)
    # Newton's error after a step is about the step squared over the scale,
    # so a step below 1e-7 scales leaves an error near 1e-14 scales.
    tol <- 1e-12 * min(sdj)
    tol_step <- 1e-7 * min(sdj)
    active <- which(hi - lo > tol)
    iter <- 0L
    while (length(active) && iter < 200L) {
      iter <- iter + 1L
      xa <- xj[active]
      side_up <- upper_side[active]
      lcdf <- vector("list", G)
      ldens <- vector("list", G)
      for (g in seq_len(G)) {
        e <- offset[[g]][active] + xa / sdj[g]
        lcdf[[g]] <- prior[[g]][active] + std_log_cdf(ifelse(side_up, -e, e))
        ldens[[g]] <- prior[[g]][active] + std_log_density(e) - log(sdj[g])
      }
      nrm <- norm[active]
      lf <- log_sum_exp_list(lcdf) - nrm
      ld <- log_sum_exp_list(ldens) - nrm
      s <- sgn[active]
      resid <- s * (lf - target[active])
      # resid < 0: x is below the root.
      below <- resid < 0
      lo[active][below] <- xa[below]
      hi[active][!below] <- xa[!below]
      # Newton on the log of the tail mass, and on the mass itself; they step
      # the same way, and the shorter step is the one that does not overshoot
      # where the mass is log-concave (from below) or convex (from above),
      # as in the tails, and so rarely leaves the bracket.
      ratio <- exp(lf - ld)
      step_log <- -resid * ratio
      step_lin <- s * expm1(target[active] - lf) * ratio
      step <- ifelse(abs(step_lin) < abs(step_log), step_lin, step_log)
      nx <- xa + step
      l <- lo[active]
      h <- hi[active]
      out <- !is.finite(nx) | nx <= l | nx >= h
      nx[out] <- (l[out] + h[out]) / 2
      xj[active] <- nx
      done <- abs(nx - xa) <= tol_step
      done[out] <- FALSE
      done <- done | h - l <= tol
      # An exact root is also a bracket end, where the Newton step of zero
      # would be taken for a step out of the bracket.
      exact <- resid == 0
      xj[active][exact] <- xa[exact]
      done <- done | exact
      active <- active[!done]
    }
    x[, j] <- xj
    for (g in seq_len(G)) {
      e <- offset[[g]] + xj / sdj[g]
      prior[[g]] <- prior[[g]] + std_log_density(e) - log(sdj[g])
    }
  }
  xs[ok, ] <- x
  xs
}

# The mixture part of the covariance model and number of components of
# `mixture` (a fit_mixture() result), estimated again from the rows of `x`;
# NULL, for a fit with its own choice, where those rows cannot carry it.
refit_mixture <- function(x, columns, mixture) {
  if (is.na(mixture$model)) {
    return(NULL)
  }
  refit <- fit_mixture(x, columns, G = mixture$G, models = mixture$model)
  if (is.na(refit$model)) NULL else refit$part
}

mixture_validate <- function(part, ctx) {
  why <- check_mixture_part(part, ctx$n_vars)
  if (!isTRUE(why)) {
    return(why)
  }
  if (any(ctx$coded[part$columns])) {
    return("`columns` must not hold categorical columns")
  }
  if (length(part$by) && !all(ctx$coded[part$by])) {
    return("`by` must hold categorical columns only")
  }
  NULL
}

mixture_describe <- function(part, var_names = NULL) {
  k <- length(part$columns)
  g <- length(part$weights)
  groups <- length(part$groups)
  paste0(
    k, " variable", if (k != 1L) "s", " mapped through a Gaussian mixture of ",
    g, " component", if (g != 1L) "s",
    if (groups) {
      paste0(" (", groups, " combination", if (groups != 1L) "s",
             " of the categorical columns ",
             if (groups != 1L) "have their own" else "has its own", ")")
    }
  )
}

layer_mixture <- list(
  base_choice = TRUE,
  # `context` may hold an already fitted `part`, the categorical columns
  # `by` to condition on and the groups `chosen` on all rows.
  fit = function(x, columns, context) {
    part <- context$part
    if (is.null(part)) part <- fit_mixture_part(x, columns)
    by <- context$by
    condition_mixture_part(part, x, if (is.null(by)) integer() else by,
                           context$chosen)
  },
  forward = mixture_forward,
  inverse = mixture_inverse,
  coord_names = mixture_coord_names,
  # The Rosenblatt coordinates lie in (0, 1).
  unit_columns = function(part) part$columns,
  # The coordinate M_j is variable j given the ones before it, so its
  # importance goes to variable j.
  importance = function(importance, part) importance,
  validate = mixture_validate,
  describe = mixture_describe,
  # The mixture has many parameters (up to nine components with full
  # covariances), and one that had seen the held-out rows of "auto" would
  # score them too well. So its covariance model and number of components
  # are chosen by BIC once, on all rows (that fit is the final mixture,
  # with its groups, chosen on all rows as the pooled mixture is), and each
  # fold estimates every weight, mean and covariance again from its
  # training rows alone, starting from its own clustering, for that one
  # model (and the chosen groups with theirs): one EM run instead of one
  # per candidate. The two integers chosen with the held-out rows in view
  # are the choice BIC would make from the training rows in all but close
  # calls, and then either is about as good.
  choice = list(
    setup = function(x, columns, by) {
      mixture <- fit_mixture(x, columns)
      list(mixture = mixture, conditioned = fit_mixture_groups(mixture$part, x, by))
    },
    fold = function(state, x, rows, columns, by) {
      list(part = refit_mixture(x[rows, , drop = FALSE], columns, state$mixture),
           by = by, chosen = state$conditioned$chosen)
    },
    final = function(state) list(part = state$conditioned$part, by = integer())
  ),
  # Below the rows "auto" scores bases on: one Gaussian blended with a
  # kernel estimate (small_table.R), conditioned on `by` as usual.
  small_table = function(x, columns, by) {
    list(part = fit_small_table_part(x, columns), by = by)
  },
  # A Gaussian mixture's margins and conditionals are mixtures of Gaussians
  # with reweighted components; the Rosenblatt order then follows the kept
  # columns.
  margins = "analytic",
  marginal = function(part, keep) mixture_marginal(part, keep),
  condition = function(part, given) mixture_condition(part, given),
  gaussians = function(part) {
    list(weights = part$weights, means = part$means,
         covs = mixture_covariances(part))
  },
  # A coordinate M_j is variable j given the variables before it, so it
  # carries variable j's name, and the note states the conditioning once.
  label = function(part, var_names) {
    cols <- part$columns
    list(labels = var_names[cols], note = paste0(
      "mixture base: ", label_list(var_names[cols]),
      " taken in turn, each given the ones before it"
    ))
  }
)
