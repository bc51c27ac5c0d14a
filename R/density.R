# The density core: log densities and draws of a checked model through its
# layers, per-variable maps, cells and members. predict(), simulate(),
# residual-free scoring of the base choice and the views all come here, and
# this is the only file that calls the native evaluation and simulation
# wrappers.

# Log density of a checked model at a block of points: a double matrix in the
# fitted column order, in data units, with level codes for coded columns.
# With discrete columns, the log of (probability of the discrete values x
# density of the continuous ones), integrating over their cells: with a
# fixed rule of `cell_points` points when the user gives a size or the model
# was saved by a release that integrated that way, else adaptively, with the
# rule the fit chose (`cell_rule`) or, in models fitted before fits chose
# one, the rule for their number of columns on cells.
predict_chunk <- function(object, points, cell_points = NULL) {
  out <- fitted_chunk(object, points, cell_points)
  if (is.null(object$atom_weights)) out else out + atom_log_weight(object, points)
}

# The same before atoms are given their shares (atom_shares.R).
fitted_chunk <- function(object, points, cell_points = NULL) {
  columns <- object$columns
  k <- length(cell_plan(columns)$cells)
  if (k == 0L) {
    return(model_log_density(object, points))
  }
  log_density <- function(p) model_log_density(object, p)
  if (is.null(cell_points) && object$cell_integration == "adaptive") {
    rule <- object$cell_rule
    if (is.null(rule)) {
      return(cell_log_mass_adaptive(points, columns, log_density))
    }
    return(cell_log_mass_adaptive(points, columns, log_density,
                                  sizes = rule$sizes,
                                  tolerance = rule$tolerance))
  }
  if (is.null(cell_points)) {
    cell_points <- cell_rule_size(k)
  }
  cell_log_mass(points, columns, log_density, rule = cell_rule(k, cell_points))
}

# The block function as the workers call it: block first. Rows with missing
# values have them integrated out (marginal.R).
predict_kernel <- function(points, object, cell_points = NULL) {
  if (anyNA(points)) {
    return(holes_log_density(object, points, cell_points))
  }
  predict_chunk(object, points, cell_points)
}

# Log density in data units of a block of points (a double matrix in the
# fitted column order): NA for rows with a missing value, -Inf outside the
# support or at an infinite value, else the log of the weighted sum of the
# components' densities, each the mean of its members'. The members'
# densities are averaged within each component first, then the components
# weighed: each step keeps the arithmetic with which saved models were
# recorded.
model_log_density <- function(object, points) {
  components_log_density(model_components(object), points)
}

# The same for the `components` of a model as model_components() gives them.
components_log_density <- function(components, points) {
  if (length(components) == 1L) {
    return(component_log_density(components[[1L]], points))
  }
  l <- vapply(components, function(k) component_log_density(k, points),
              numeric(nrow(points)))
  log_weighted_sum_exp(matrix(l, nrow = nrow(points)),
                       component_weights(components))
}

# The same for one component (see model_components()).
component_log_density <- function(object, points) {
  out <- rep(NA_real_, nrow(points))
  known <- !rowSums(is.na(points))
  if (!any(known)) {
    return(out)
  }
  based <- layers_forward(if (all(known)) points else points[known, , drop = FALSE],
                          object$base)
  z <- based$z
  log_jac <- log_jacobian(z, object$maps)
  # A rotation turns an infinite coordinate into NaN; the density there is 0
  # all the same.
  log_jac[is.na(log_jac)] <- -Inf
  out[known] <- log_jac
  ok <- log_jac > -Inf
  if (any(ok)) {
    u <- to_unit(if (all(ok)) z else z[ok, , drop = FALSE], object$maps)
    trees <- lapply(object$members, function(m) m$trees)
    log_det <- based$log_det
    if (length(log_det) > 1L) log_det <- log_det[ok]
    out[which(known)[ok]] <- unit_log_density(trees, u) + log_jac[ok] + log_det
  }
  out
}

# Log of the mean density on the unit cube, at the finite unit-cube points
# `u`, of the fits whose trees are the elements of `trees`.
unit_log_density <- function(trees, u) {
  box <- unit_box(ncol(u))
  if (length(trees) == 1L) {
    # The mean of one fit is its own value.
    return(as.vector(native_log_density(trees[[1L]], u, box)$log_densities))
  }
  l <- vapply(trees, function(t) {
    as.vector(native_log_density(t, u, box)$log_densities)
  }, numeric(nrow(u)))
  log_mean_exp(matrix(l, nrow = nrow(u)), 1L)
}

# `n` draws in data units as an n x d double matrix, from R's current
# stream. A model of several components of positive weight first draws the
# component of every draw (pick_components(): `runif(n)`), then each
# component draws its share, in order. When one component has all the
# weight no uniform is drawn, and the draws are that component's.
model_simulate <- function(object, n) {
  components <- model_components(object)
  weights <- component_weights(components)
  pick <- pick_components(weights, n)
  if (is.null(pick)) {
    return(component_simulate(components[[which(weights > 0)]], n, object$n_vars))
  }
  draws <- matrix(0, n, object$n_vars)
  for (k in seq_along(components)) {
    rows <- pick == k
    if (any(rows)) {
      draws[rows, ] <- component_simulate(components[[k]], sum(rows), object$n_vars)
    }
  }
  draws
}

# `n` draws of one component of `d` variables: first the member of every
# draw, then each member's share. With one member no random number picks it,
# so a single model simulates as it always did.
component_simulate <- function(object, n, d) {
  members <- object$members
  box <- unit_box(d)
  if (length(members) == 1L) {
    u <- native_simulate(members[[1L]]$trees, n, box)
  } else {
    pick <- sample.int(length(members), n, replace = TRUE)
    u <- matrix(0, n, d)
    for (k in seq_along(members)) {
      rows <- which(pick == k)
      if (length(rows) > 0L) {
        u[rows, ] <- native_simulate(members[[k]]$trees, length(rows), box)
      }
    }
  }
  layers_inverse(from_unit(u, object$maps), object$base)
}

# `n` draws from a checked model, from R's current stream: an n x d double
# matrix in data units with the variable names as column names.
simulate_chunk <- function(object, n) {
  draws <- weighted_simulate(object, n)
  colnames(draws) <- object$var_names
  draws
}

# The block function as the workers call it: block first.
simulate_kernel <- function(n, object) {
  simulate_chunk(object, n)
}
