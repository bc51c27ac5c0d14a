# Proposals for the values missing from a row, given its observed ones.
#
# The fitted density integrated over the missing columns has no closed form:
# the trees sit on top of the base. The integral is taken as an expectation
# under a proposal q that is close to the model's conditional and wider than
# it: p(x_obs) = E_q[p(x_obs, X) / q(X)]. The proposal comes from the base's
# own margins (margins.R) where the base has them, else from the moments of
# the rows the model keeps:
#   - numeric columns (continuous, counts, recorded): a Gaussian mixture
#     over all of them. A layer made of Gaussians gives them over its own
#     columns, extended to the other numeric columns by their linear
#     regression on these in the kept rows; otherwise one Gaussian of the
#     kept rows' moments. Each
#     component is conditioned on the row's observed numeric values, its
#     covariance widened by `holes_widen`^2, and a wide component (the
#     missing columns' own Gaussian, covariance times `holes_wide`^2)
#     takes a share `holes_defensive` so that no region the trees put mass
#     on is left without proposals;
#   - categorical and logical columns: the exact conditional given the
#     row's observed categories of a layer that has one (margins "exact"),
#     else the margins of the kept rows, mixed with the uniform over levels
#     (share `holes_uniform`).
# Counts and recorded values are proposed as continuous values; the
# density at them is the mean density over their cell, whose integral over
# the line is the column's marginal. Categories are proposed as levels, and
# the density at them is their mass.

holes_widen <- 1.25
holes_wide <- 2
holes_defensive <- 0.15
holes_uniform <- 0.1

# Largest number of combinations of missing categories proposed as one
# block; beyond, each column is proposed on its own.
holes_max_combinations <- 4096L

# Draws a proposal's moments are taken from: as many as the rows a model
# keeps for its plots.
holes_proposal_draws <- 2000L

# What every proposal of a model needs: list(numeric, coded, mixture
# (weights, means, covs over the numeric columns), table (a table part or
# NULL), margins (per coded column, its smoothed level shares), wide_cov).
holes_model_proposal <- function(object) {
  columns <- object$columns
  d <- length(columns)
  coded <- which(is_coded_column(columns))
  num <- setdiff(seq_len(d), coded)
  # The model's own draws, not its kept rows: a model read from a file
  # without its rows, or sent to a worker, gives the same values.
  sample <- holes_proposal_rows(object)
  components <- model_components(object)
  weights <- component_weights(components)
  base <- components[[which.max(weights)]]$base
  out <- list(numeric = num, coded = coded, mixture = NULL, table = NULL)
  if (length(num)) {
    xs <- sample[, num, drop = FALSE]
    mu <- colMeans(xs)
    S <- if (nrow(xs) > 1L) stats::cov(xs) else diag(0, length(num))
    # A floor on every variance: a constant or cell-wide column still gets
    # a proposal of the width of its cell.
    floor <- vapply(columns[num], function(col) {
      step <- col$step
      if (is.null(step) || is.na(step)) 0 else step^2 / 12
    }, numeric(1))
    v <- diag(S)
    scale <- ifelse(v > 0, v, pmax(floor, 1e-8 * pmax(mu^2, 1)))
    S <- S + diag(pmax(1e-6 * scale, floor / 4, 1e-12), length(num))
    mixture <- list(weights = 1, means = matrix(mu, 1L), covs = list(S))
    part <- NULL
    for (p in base) {
      # A layer made of Gaussians carries the links between columns.
      if (!is.null(margins_of(p)$gaussians)) part <- p
    }
    if (!is.null(part)) {
      mixture <- holes_extend(part, num, mu, S)
    }
    out$mixture <- mixture
    out$wide_mean <- mu
    out$wide_cov <- S * holes_wide^2
  }
  if (length(coded)) {
    for (p in base) {
      if (identical(margins_of(p)$margins, "exact")) out$table <- p
    }
    out$ties <- Filter(function(p) {
      identical(margins_of(p)$margins, "given a measurement")
    }, base)
    out$margins <- lapply(coded, function(j) {
      k <- coded_level_count(columns[[j]])
      first <- coded_first(columns[[j]])
      counts <- tabulate(sample[, j] - first + 1, k)
      (counts + 1 / k) / (sum(counts) + 1)
    })
    out$first <- vapply(columns[coded], coded_first, numeric(1))
    out$n_levels <- vapply(columns[coded], coded_level_count, integer(1))
  }
  out
}

# Rows to take a proposal's moments from: the model's own draws, from a
# fixed seed that leaves the caller's stream alone, categories on their
# codes.
holes_proposal_rows <- function(object) {
  draws <- with_seed(1L, model_simulate(object, holes_proposal_draws))
  coded <- is_coded_column(object$columns)
  draws[, coded] <- round(draws[, coded])
  draws
}

# The Gaussians of a layer over its columns (its `gaussians` entry),
# extended to all numeric columns `num` by the regression of the others on
# them under the kept rows' moments (mean `mu`, covariance `S` over `num`).
holes_extend <- function(part, num, mu, S) {
  a <- match(part$columns, num)
  b <- setdiff(seq_along(num), a)
  comps <- layer_types[[part$type]]$gaussians(part)
  k <- length(num)
  coef <- if (length(b)) S[b, a, drop = FALSE] %*% solve(S[a, a, drop = FALSE]) else NULL
  resid <- if (length(b)) S[b, b, drop = FALSE] - coef %*% S[a, b, drop = FALSE] else NULL
  means <- matrix(0, length(comps$weights), k)
  covs <- vector("list", length(comps$weights))
  for (g in seq_along(comps$weights)) {
    m <- numeric(k)
    m[a] <- comps$means[g, ]
    s <- matrix(0, k, k)
    s[a, a] <- comps$covs[[g]]
    if (length(b)) {
      m[b] <- mu[b] + as.vector(coef %*% (comps$means[g, ] - mu[a]))
      s[b, a] <- coef %*% comps$covs[[g]]
      s[a, b] <- t(s[b, a])
      s[b, b] <- resid + coef %*% comps$covs[[g]] %*% t(coef)
    }
    means[g, ] <- m
    covs[[g]] <- (s + t(s)) / 2 + diag(1e-9 * diag(S), k)
  }
  list(weights = comps$weights, means = means, covs = covs)
}

# The proposal for rows of one pattern: `x` (n x d, data units, NA where
# missing, the same columns missing in every row). Returns list(missing
# numeric columns `mn`, components (per component: weights (n), means
# (n x |mn|), chol), blocks of categories (per block: columns, probs (n x
# combinations), codes (combinations x columns))).
holes_row_proposal <- function(prop, x) {
  miss <- is.na(x[1L, ])
  mn <- prop$numeric[miss[prop$numeric]]
  mc <- prop$coded[miss[prop$coded]]
  n <- nrow(x)
  out <- list(mn = mn, mc = mc, components = list(), blocks = list())
  if (length(mn)) {
    mix <- prop$mixture
    given <- x[, prop$numeric, drop = FALSE]
    pseudo <- list(columns = prop$numeric, weights = mix$weights, means = mix$means,
                   chol = lapply(mix$covs, function(s) t(chol(s))))
    cond <- mixture_condition(pseudo, given)
    k <- length(mn)
    for (g in seq_along(mix$weights)) {
      cov <- cond$covs[[g]] * holes_widen^2
      out$components[[g]] <- list(
        weights = (1 - holes_defensive) * cond$weights[, g],
        means = cond$means[[g]], chol = holes_chol(cov)
      )
    }
    at <- match(mn, prop$numeric)
    out$components[[length(mix$weights) + 1L]] <- list(
      weights = rep(holes_defensive, n),
      means = matrix(prop$wide_mean[at], n, k, byrow = TRUE),
      chol = holes_chol(prop$wide_cov[at, at, drop = FALSE])
    )
  }
  if (length(mc)) {
    out$blocks <- holes_category_blocks(prop, x, mc, mn)
  }
  out
}

holes_chol <- function(s) {
  k <- nrow(s)
  s <- (s + t(s)) / 2
  for (ridge in c(0, 10^(-12:-2))) {
    l <- tryCatch(t(chol(s + diag(ridge * mean(diag(s)) + 1e-300, k))),
                  error = function(e) NULL)
    if (!is.null(l)) return(l)
  }
  diag(sqrt(pmax(diag(s), 1e-12)), k)
}

# Blocks of missing categories: one block over all of them (the table's
# conditional where a table part holds them all) when their combinations
# are few enough, else one block per column (its smoothed margin). A
# category that a tie part draws given its measurement has a block of its
# own, proposed by that part: given the row's measurement, or given the
# measurement proposed at each point where it is missing too (holes_points()).
# Only where the other blocks are summed over exactly (categories alone
# missing, few combinations) does it stay among them.
holes_category_blocks <- function(prop, x, mc, mn = integer()) {
  n <- nrow(x)
  at <- match(mc, prop$coded)
  dims <- prop$n_levels[at]
  uniform_mix <- function(p) (1 - holes_uniform) * p + holes_uniform / ncol(p)
  ties <- Filter(function(p) p$columns %in% mc, prop$ties)
  if (length(ties) &&
      (length(mn) || prod(as.double(dims)) > holes_enumerate)) {
    tied <- vapply(ties, function(p) p$columns, integer(1))
    rest <- setdiff(mc, tied)
    blocks <- if (length(rest)) holes_category_blocks(prop, x, rest, mn)
    for (p in ties) {
      i <- match(p$columns, prop$coded)
      margin <- uniform_mix(matrix(prop$margins[[i]], n, p$n_levels, byrow = TRUE))
      from <- match(p$given, mn)
      probs <- margin
      if (is.na(from)) {
        cond <- uniform_mix(tie_condition(p, x[, p$given])$probs)
        known <- !is.na(cond[, 1L])
        probs[known, ] <- cond[known, ]
      }
      blocks[[length(blocks) + 1L]] <- list(
        columns = p$columns, probs = probs,
        codes = matrix(seq_len(p$n_levels) + prop$first[i] - 1, ncol = 1L),
        tie = p, from = from
      )
    }
    return(blocks)
  }
  if (prod(as.double(dims)) <= holes_max_combinations) {
    codes <- as.matrix(expand.grid(lapply(dims, seq_len)))
    probs <- NULL
    tab <- prop$table
    if (!is.null(tab) && all(mc %in% tab$columns)) {
      given <- x[, tab$columns, drop = FALSE]
      given <- sweep(given, 2L, tab$first - 1)
      cond <- table_condition(tab, given)
      if (!is.null(cond)) {
        # The table's order of its columns may differ from ours.
        order_in <- match(mc, cond$columns)
        cells <- as.matrix(expand.grid(lapply(cond$n_levels, seq_len)))
        ours <- table_cell_index(cells[, order_in, drop = FALSE], dims)
        probs <- matrix(0, n, nrow(codes))
        probs[, ours] <- cond$probs
      }
    }
    if (is.null(probs)) {
      p <- 1
      for (i in seq_along(at)) p <- as.vector(outer(p, prop$margins[[at[i]]]))
      probs <- matrix(p, n, length(p), byrow = TRUE)
    }
    codes <- sweep(codes, 2L, prop$first[at] - 1, "+")
    return(list(list(columns = mc, probs = uniform_mix(probs), codes = codes)))
  }
  lapply(seq_along(mc), function(i) {
    p <- prop$margins[[at[i]]]
    list(columns = mc[i], probs = uniform_mix(matrix(p, n, length(p), byrow = TRUE)),
         codes = matrix(seq_along(p) + prop$first[at[i]] - 1, ncol = 1L))
  })
}

# Number of lattice coordinates a row proposal uses.
holes_dims <- function(rp) {
  (if (length(rp$mn)) 1L + length(rp$mn) else 0L) + length(rp$blocks)
}

# Points of the proposal for rows `rows` of a pattern at lattice points `t`:
# N x k, the same points for every row (`shared`), or (N * length(rows)) x
# k, row i's N points in the i-th block. Returns list(numeric (N * rows x |mn|),
# categories (N * rows x |mc|), log_q), row by row in blocks of N. The
# rows are taken together: one product per component and one triangular
# solve per component for all of them.
holes_points <- function(rp, rows, t, shared = TRUE) {
  n <- length(rows)
  if (shared) {
    t <- t[rep(seq_len(nrow(t)), n), , drop = FALSE]
  }
  total <- nrow(t)
  N <- total %/% n
  who <- rep(rows, each = N)
  log_q <- numeric(total)
  num <- NULL
  col <- 1L
  if (length(rp$mn)) {
    k <- length(rp$mn)
    comps <- rp$components
    G <- length(comps)
    w <- vapply(comps, function(c) c$weights[rows], numeric(n))
    w <- matrix(w, nrow = n)
    w <- w / rowSums(w)
    cw <- t(apply(w, 1L, cumsum))
    if (G == 1L) cw <- matrix(cw, ncol = 1L)
    # The component of each point: the number of cumulative weights at or
    # below its first coordinate, as findInterval() counts them. An empty
    # component cannot be picked.
    first <- t[, 1L]
    pick <- rep(1L, total)
    for (g in seq_len(G - 1L)) {
      pick <- pick + (first >= rep(cw[, g], each = N))
    }
    pick <- pmin(pick, G)
    z <- stats::qnorm(t[, 1L + seq_len(k), drop = FALSE])
    num <- matrix(0, total, k)
    for (g in unique(pick)) {
      at <- pick == g
      num[at, ] <- z[at, , drop = FALSE] %*% t(comps[[g]]$chol) +
        comps[[g]]$means[who[at], , drop = FALSE]
    }
    terms <- matrix(-Inf, total, G)
    for (g in seq_len(G)) {
      wg <- rep(w[, g], each = N)
      live <- wg > 0
      if (!any(live)) next
      l <- comps[[g]]$chol
      white <- forwardsolve(l, t(num[live, , drop = FALSE] -
                                   comps[[g]]$means[who[live], , drop = FALSE]))
      terms[live, g] <- log(wg[live]) - 0.5 * colSums(white^2) -
        sum(log(diag(l))) - k / 2 * log(2 * pi)
    }
    top <- do.call(pmax, lapply(seq_len(G), function(g) terms[, g]))
    log_q <- top + log(rowSums(exp(terms - top)))
    col <- 2L + k
  }
  cat_values <- NULL
  for (b in rp$blocks) {
    u <- t[, col]
    idx <- integer(total)
    lp <- numeric(total)
    if (!is.null(b$tie) && !is.na(b$from)) {
      # The category given the measurement proposed at each point.
      p <- tie_condition(b$tie, num[, b$from])$probs
      p <- (1 - holes_uniform) * p + holes_uniform / ncol(p)
      idx <- rep(1L, total)
      edge <- 0
      for (j in seq_len(ncol(p) - 1L)) {
        edge <- edge + p[, j]
        idx <- idx + (u >= edge)
      }
      log_q <- log_q + log(p[cbind(seq_len(total), idx)])
      cat_values <- cbind(cat_values, b$codes[idx, , drop = FALSE])
      col <- col + 1L
      next
    }
    for (i in seq_len(n)) {
      at <- (i - 1L) * N + seq_len(N)
      p <- b$probs[rows[i], ]
      p <- p / sum(p)
      j <- pmin(findInterval(u[at], cumsum(p)) + 1L, length(p))
      idx[at] <- j
      lp[at] <- log(p[j])
    }
    log_q <- log_q + lp
    cat_values <- cbind(cat_values, b$codes[idx, , drop = FALSE])
    col <- col + 1L
  }
  list(numeric = num, categories = cat_values, log_q = log_q)
}

# Log density of N(mean, L L') at the rows of `x`.
holes_log_dnorm <- function(x, mean, l) {
  white <- forwardsolve(l, t(sweep(x, 2L, mean)))
  -0.5 * colSums(white^2) - sum(log(diag(l))) - ncol(x) / 2 * log(2 * pi)
}
