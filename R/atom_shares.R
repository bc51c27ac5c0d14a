# Atoms at their share of the rows.
#
# The trees see an atom spread over its interval and smooth it like any
# other bump: on Boston the cap of age (8.5% of the rows at 100) came back in
# 6.5% of the draws, and medv's cap at 50 (3.2%) in 1.8%. Narrower
# intervals score better on held-out rows but lose more of the share
# (bench/README.md). So the share is given back after the fit: the fitted
# density f is tilted by one weight per column with atoms, chosen by which
# atom's interval the column's value falls in (or none),
#
#   p(x) = f(x) * prod_j g_j[state_j(x)] / Z,
#
# with the weights fitted on the model's own draws so that the mass of each
# atom's interval is the atom's share of the rows; Z makes p integrate to
# one. With a single column of atoms this is exact: the mass outside its
# atoms is shrunk or grown to what the rows leave them. With several, the
# weights are raked over all of them together, and the draws check them.
# Everything the trees learnt about the rows at an atom and away from it is
# kept: the weight is constant on each side.
#
# predict() adds the log weight to the fitted density (it stays finite and
# moderate: the atom's density is its share over its interval's width, the
# mean the trees give there scaled up), and simulate() keeps each of the
# fitted density's draws with probability g(x) / max g.
#
# The model stores `atom_weights`: NULL (no atoms weighed, or a model fitted
# before atoms had weights), or list(columns, values, log_weights,
# log_norm): the names of the columns with weighed atoms (weighed_atoms()),
# for each the values of those atoms and a double vector of the log weight
# of each of them then of the rest, and log Z; then, when some column has a
# floor (floors.R), `floors`, whose state below has weight 0. A model with
# floors and no atoms has no columns of weights.

# Draws of the fitted density on which the weights are fitted: the share of
# an atom of 8% is read to 0.15 points (one standard error).
atom_share_draws <- 32768L

# Draws on which Z is fitted when only floors weigh: the share below them
# is read to 0.3 points at 4% (cars' dist), a log Z within 0.003, at an
# eighth of the fit time the draws of atoms take. A small table's base of
# kernels draws slowly (31 rows of trees: 0.6 ms a draw), so that 8,192
# draws took its fit from 0.9 s to 2.4 s.
floor_share_draws <- 4096L

# The seed of those draws, so that a fit leaves the user's stream where it
# was and two fits of the same trees get the same weights.
atom_share_seed <- 20261L

# Candidates drawn at a time when draws are kept by their weight: a fixed
# number, so that the draws do not depend on the blocks they are asked in.
atom_share_group <- 4096L

# The same when only floors weigh: nearly every candidate is kept, so a
# small group keeps a call for a few draws cheap (a group of 4,096 made
# simulate(fit, 10) cost as much as 4,096 draws).
floor_share_group <- 256L

# Passes over the columns when the weights are raked to the shares.
atom_share_rakes <- 50L

# The state of each value `x` of a column: the index of the atom whose
# interval holds it, else one more than the number of atoms.
atom_state <- function(x, col) {
  atoms <- col$atoms
  state <- rep(length(atoms$value) + 1L, length(x))
  for (a in seq_along(atoms$value)) {
    inside <- !is.na(x) & abs(x - atoms$value[a]) < atoms$width[a] / 2
    state[inside] <- a
  }
  state
}

# The shares the rows give each state of a column: the rows at each atom's
# value, then the rest. Missing values are left out.
atom_targets <- function(v, col) {
  v <- v[!is.na(v)]
  eps <- recorded_noise * max(abs(v))
  at <- vapply(col$atoms$value, function(a) mean(abs(v - a) <= eps), numeric(1))
  c(at, 1 - sum(at))
}

# The weights of a fitted `model` whose training matrix is `x` (fitted
# column order), or NULL when no column has an atom to weigh or a floor.
# Draws below a floor have weight 0: the atoms' shares are raked among the
# others, and Z is the mean weight over all of them.
fit_atom_weights <- function(model, x) {
  columns <- model$columns
  for (j in seq_along(columns)) {
    columns[[j]]$atoms <- weighed_atoms(columns[[j]], x[, j])
  }
  with_atoms <- which(vapply(columns, function(col) {
    length(col$atoms$value) > 0L
  }, logical(1)))
  floors <- fit_floors(model, x)
  if (length(with_atoms) == 0L && is.null(floors)) {
    return(NULL)
  }
  n_draws <- if (length(with_atoms)) atom_share_draws else floor_share_draws
  draws <- with_seed(atom_share_seed, model_simulate(model, n_draws))
  states <- lapply(with_atoms, function(j) atom_state(draws[, j], columns[[j]]))
  targets <- lapply(with_atoms, function(j) atom_targets(x[, j], columns[[j]]))
  below <- if (!is.null(floors)) below_floors(floors, draws, names(columns))
  raked <- rake_atom_weights(states, targets, below = below,
                             n = nrow(draws))
  weights <- list(
    columns = names(columns)[with_atoms],
    values = lapply(unname(columns[with_atoms]), function(col) col$atoms$value),
    log_weights = unname(raked$log_weights),
    log_norm = raked$log_norm
  )
  if (!is.null(floors)) {
    weights$floors <- floors
  }
  weights
}

# The atoms of a column that are weighed: those at its smallest or largest
# value (a cap, a floor), whose share the tail beyond the bound cannot make
# up, and those off a grid, which no cell gives a share. An atom inside the
# range of a grid (a value shared by a town's tracts) keeps what the trees
# give it: weighing those too cost Boston's draws three times the
# candidates (bench/README.md), for atoms whose cells already hold most of
# their share.
weighed_atoms <- function(col, v) {
  atoms <- col$atoms
  if (length(atoms$value) == 0L) {
    return(atoms)
  }
  v <- v[!is.na(v)]
  eps <- recorded_noise * max(abs(v))
  edge <- abs(atoms$value - min(v)) <= eps | abs(atoms$value - max(v)) <= eps
  keep <- edge | is.na(col$step)
  list(value = atoms$value[keep], width = atoms$width[keep])
}

# Log weights, one vector per column, that give the draws' states (`states`,
# one integer vector per column) the shares `targets`, found by raking: each
# column's weights in turn are scaled so that the weighted shares of its
# states are its targets. A state no draw reached keeps weight 1: there is
# nothing to scale. `log_norm` is the log of the mean weight over the draws.
# Draws flagged in `below` (of `n`) have weight 0 throughout.
rake_atom_weights <- function(states, targets, passes = atom_share_rakes,
                              below = NULL, n = length(states[[1L]])) {
  log_weights <- lapply(targets, function(t) numeric(length(t)))
  log_w <- numeric(n)
  log_w[below] <- -Inf
  if (length(states) == 0L) {
    passes <- 0L
  }
  for (pass in seq_len(passes)) {
    for (j in seq_along(states)) {
      w <- exp(log_w - max(log_w))
      now <- vapply(seq_along(targets[[j]]), function(s) sum(w[states[[j]] == s]),
                    numeric(1)) / sum(w)
      step <- ifelse(now > 0 & targets[[j]] > 0, log(targets[[j]]) - log(now), 0)
      log_weights[[j]] <- log_weights[[j]] + step
      log_w <- log_w + step[states[[j]]]
    }
  }
  top <- max(log_w)
  list(log_weights = log_weights, log_norm = top + log(mean(exp(log_w - top))))
}

# The log weight of each row of `points` (fitted column order, data
# units): 0 for every row when the model has no weights.
atom_log_weight <- function(object, points) {
  weights <- object$atom_weights
  out <- numeric(nrow(points))
  if (is.null(weights)) {
    return(out)
  }
  out <- floor_log_weight(object, points)
  for (i in seq_along(weights$columns)) {
    j <- match(weights$columns[i], object$var_names)
    state <- atom_state(points[, j], weighed_column(object$columns[[j]],
                                                     weights$values[[i]]))
    out <- out + weights$log_weights[[i]][state]
  }
  out - weights$log_norm
}

# A column with only its weighed atoms, `values`.
weighed_column <- function(col, values) {
  keep <- match(values, col$atoms$value)
  col$atoms <- list(value = col$atoms$value[keep], width = col$atoms$width[keep])
  col
}

# `n` draws of a checked model as simulate_chunk() returns them: those of
# the fitted density, each kept with probability g(x) / max g when the
# model has atom weights. Candidates come in groups of a fixed size, each
# group's points first and then one uniform per point, so that the first m
# of n draws are the m draws under the same stream.
weighted_simulate <- function(object, n) {
  weights <- object$atom_weights
  if (is.null(weights) || n == 0L) {
    return(model_simulate(object, n))
  }
  top <- sum(vapply(weights$log_weights, max, numeric(1))) - weights$log_norm
  group <- if (length(weights$columns)) atom_share_group else floor_share_group
  kept <- list()
  have <- 0L
  while (have < n) {
    candidates <- model_simulate(object, group)
    keep <- stats::runif(group) <
      exp(atom_log_weight(object, candidates) - top)
    kept[[length(kept) + 1L]] <- candidates[keep, , drop = FALSE]
    have <- have + sum(keep)
  }
  draws <- do.call(rbind, kept)
  draws[seq_len(n), , drop = FALSE]
}

# Whether a stored `atom_weights` is NULL or fits the columns of `model`.
valid_atom_weights <- function(weights, model) {
  if (is.null(weights)) {
    return(TRUE)
  }
  columns <- model$columns
  fields <- c("columns", "values", "log_weights", "log_norm")
  ok <- is.list(weights) && !is.object(weights) &&
    (identical(names(weights), fields) ||
       identical(names(weights), c(fields, "floors"))) &&
    valid_floors(weights$floors, columns) &&
    is.character(weights$columns) &&
    length(weights$columns) + length(weights$floors$columns) >= 1L &&
    !anyNA(weights$columns) && !anyDuplicated(weights$columns) &&
    all(weights$columns %in% names(columns)) &&
    is.list(weights$log_weights) &&
    length(weights$log_weights) == length(weights$columns) &&
    is.list(weights$values) && length(weights$values) == length(weights$columns) &&
    is_plain_number(weights$log_norm) && is.finite(weights$log_norm)
  if (!isTRUE(ok)) {
    return(FALSE)
  }
  all(vapply(seq_along(weights$columns), function(i) {
    lw <- weights$log_weights[[i]]
    values <- weights$values[[i]]
    col <- columns[[weights$columns[i]]]
    is.double(lw) && is.null(attributes(lw)) && all(is.finite(lw)) &&
      is.double(values) && is.null(attributes(values)) && length(values) >= 1L &&
      all(values %in% col$atoms$value) && !anyDuplicated(values) &&
      length(lw) == length(values) + 1L
  }, logical(1)))
}
